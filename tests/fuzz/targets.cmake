# The fuzz targets, shared by this folder's own project and the main build
# with -DENGINE_FUZZ=ON. The includer defines the `engine` target (compiled
# with -fsanitize=fuzzer-no-link) and FUZZ_SANITIZERS; FUZZ_ROOT is the
# repository.
set(FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/../..)
set(FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# A target of one source file, <name>.cpp, over the engine library.
function(engine_fuzz_target name)
  add_executable(${name} ${FUZZ_DIR}/${name}.cpp)
  # The framework-free helpers of tests/support.
  target_include_directories(${name} PRIVATE ${FUZZ_ROOT}/tests)
  target_link_libraries(${name} PRIVATE engine)
  target_compile_options(${name} PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
endfunction()

engine_fuzz_target(loader_fuzz)

# The WAVE reader's fuzz target: a sound asset's bytes loaded and mixed.
engine_fuzz_target(wav_fuzz)

# The skeleton runtime's readers (atlas text and skeleton files): the
# runtime as the engine library holds it (it uses nothing else of the
# engine).
engine_fuzz_target(skeleton_fuzz)

# The damaged-code target: games whose CODE chunk the fuzzer changes, loaded
# and run for a few frames within a branch budget (tools/code_fuzz).
add_executable(code_fuzz ${FUZZ_DIR}/code_fuzz.cpp ${FUZZ_ROOT}/tools/code_fuzz/code_run.cpp)
target_include_directories(code_fuzz PRIVATE ${FUZZ_ROOT}/tools)
target_link_libraries(code_fuzz PRIVATE engine)
target_compile_options(code_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(code_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The readers of received network bytes: packet cutting, the handshake
# steps, a stream socket's receive of framed packets and the reliable-UDP
# check (net_framing_fuzz.cpp).
engine_fuzz_target(net_framing_fuzz)

# The WebSocket readers: a kind-6 server's client (upgrade request, frames),
# the client's frame reader and response parser, and URLs
# (websocket_fuzz.cpp).
engine_fuzz_target(websocket_fuzz)
# The WebSocket client's reading of a server's upgrade response and frames,
# over a loopback listener that answers with the fuzzer's bytes
# (websocket_client_fuzz.cpp).
engine_fuzz_target(websocket_client_fuzz)
# The Ogg readers: whole and streamed decoding of compressed sound bytes
# through the memory callbacks, and the audio-group file parser.
engine_fuzz_target(ogg_fuzz)
# The video back end: media bytes opened, read and decoded (at most 50
# pictures) through FFmpeg (video_open_fuzz.cpp).
engine_fuzz_target(video_open_fuzz)
# The rollback peer protocol's intake of received datagrams
# (rollback_udp_fuzz.cpp).
engine_fuzz_target(rollback_udp_fuzz)

# The rollback relay protocol's intake (rollback_relay_fuzz.cpp).
engine_fuzz_target(rollback_relay_fuzz)

# A running rollback peer session's intake, with the rollback tests' relay
# and game (rollback_session_fuzz.cpp).
add_executable(rollback_session_fuzz ${FUZZ_DIR}/rollback_session_fuzz.cpp ${FUZZ_ROOT}/tests/rollback/test_relay.cpp)
target_include_directories(rollback_session_fuzz PRIVATE ${FUZZ_ROOT}/tests/rollback)
target_link_libraries(rollback_session_fuzz PRIVATE engine)
target_compile_options(rollback_session_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(rollback_session_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The HTTP header readers: a response's header block fed in pieces and split
# into its map, and a request's header text cut into lines
# (http_headers_fuzz.cpp).
engine_fuzz_target(http_headers_fuzz)
# The debugger's command reader: every command on the fuzzer's payload
# behind a valid request header (debug_packet_fuzz.cpp).
engine_fuzz_target(debug_packet_fuzz)
# The diagnosis of native library files that do not load (PE, ELF and
# Mach-O headers of any size and damage).
engine_fuzz_target(ext_diagnose_fuzz)
# The debug overlay's readers of outside text: a section's Paste, the
# command line's words and their values.
engine_fuzz_target(overlay_paste_fuzz)
# The platform built-ins' outside texts: dialog answers, url_open's sorting,
# Base64 decoding and the 16-bit text form.
engine_fuzz_target(platform_text_fuzz)

# The rollback game state's readers: detached instances and loads onto a
# small room (rollback_state_fuzz.cpp).
engine_fuzz_target(rollback_state_fuzz)

# The live-wallpaper link's reader: a companion's byte stream cut anywhere,
# its messages handled (wallpaper_stream_fuzz.cpp).
engine_fuzz_target(wallpaper_stream_fuzz)

# The font character map reader: a face's 'cmap' table bytes
# (font_cmap_fuzz.cpp).
engine_fuzz_target(font_cmap_fuzz)

# The readers of a shader's stage data: compiled blobs and GLSL texts
# rewritten for the device (shader_text_fuzz.cpp).
engine_fuzz_target(shader_text_fuzz)

# The image readers of sprite_add and sprite_replace: a file's bytes cut
# into the frames a script asks for (sprite_image_fuzz.cpp).
engine_fuzz_target(sprite_image_fuzz)

# The image readers of a game's texture pages, the packed tag format among
# them (texture_image_fuzz.cpp).
engine_fuzz_target(texture_image_fuzz)

# The vector sprite reader: ".zzs" files and the vector records of the game
# data, raw or written over payloads gamekit makes (vector_sprite_fuzz.cpp).
add_executable(vector_sprite_fuzz ${FUZZ_DIR}/vector_sprite_fuzz.cpp ${FUZZ_ROOT}/tools/gamekit/vector_payload.cpp
                                  ${FUZZ_ROOT}/tools/gamekit/data_writer.cpp)
target_include_directories(vector_sprite_fuzz PRIVATE ${FUZZ_ROOT}/tools ${FUZZ_ROOT}/tests)
target_link_libraries(vector_sprite_fuzz PRIVATE engine)
target_compile_options(vector_sprite_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(vector_sprite_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The readers of the game's text files: INI texts, JSON texts (as script
# values and as containers) and CSV texts (text_formats_fuzz.cpp).
engine_fuzz_target(text_formats_fuzz)
# The readers of archive bytes: zip extraction into the save area, zlib
# inflation of a buffer and base64 decoding into buffers (archive_fuzz.cpp).
engine_fuzz_target(archive_fuzz)
# The saved-game reader: a saved game's bytes loaded into a small world
# and the world saved and loaded again (saved_game_fuzz.cpp).
engine_fuzz_target(saved_game_fuzz)
# The data-structure records scripts read back from saved text: every
# container's reader, what it read written out and read again
# (ds_record_fuzz.cpp).
engine_fuzz_target(ds_record_fuzz)
# The data-structure and array built-ins called with hostile arguments
# (ds_calls_fuzz.cpp).
engine_fuzz_target(ds_calls_fuzz)
# The buffer built-ins over bytes a script loaded, called with hostile
# arguments (buffer_calls_fuzz.cpp).
engine_fuzz_target(buffer_calls_fuzz)
# The input readers of outside bytes: controller mapping texts, input
# recording files, raw frame log frames and the virtual keys' saved-game
# block (input_files_fuzz.cpp).
engine_fuzz_target(input_files_fuzz)
# The files the loader reads beside a game: its debug companion and
# options.ini (game_files_fuzz.cpp).
engine_fuzz_target(game_files_fuzz)
# The files a game saves for itself and reads back: the high-score table and
# secure maps (saved_files_fuzz.cpp).
engine_fuzz_target(saved_files_fuzz)
