# The fuzz targets, shared by this folder's own project and the main build
# with -DENGINE_FUZZ=ON. The includer defines the `engine` target (compiled
# with -fsanitize=fuzzer-no-link) and FUZZ_SANITIZERS; FUZZ_ROOT is the
# repository.
set(FUZZ_ROOT ${CMAKE_CURRENT_LIST_DIR}/../..)
set(FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(loader_fuzz ${FUZZ_DIR}/loader_fuzz.cpp)
target_link_libraries(loader_fuzz PRIVATE engine)
target_compile_options(loader_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(loader_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The WAVE reader's fuzz target: a sound asset's bytes loaded and mixed.
add_executable(wav_fuzz ${FUZZ_DIR}/wav_fuzz.cpp)
target_link_libraries(wav_fuzz PRIVATE engine)
target_compile_options(wav_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(wav_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The skeleton runtime's readers (atlas text and skeleton files). The
# runtime uses nothing of the engine: only its own sources and json-c.
file(GLOB SKELETON_RUNTIME_SOURCES CONFIGURE_DEPENDS
  ${FUZZ_ROOT}/src/skeleton/runtime/*.cpp)
add_executable(skeleton_fuzz ${FUZZ_DIR}/skeleton_fuzz.cpp ${SKELETON_RUNTIME_SOURCES})
target_include_directories(skeleton_fuzz PRIVATE ${FUZZ_ROOT}/src)
target_link_libraries(skeleton_fuzz PRIVATE PkgConfig::JSONC)
target_compile_options(skeleton_fuzz PRIVATE -Wall -Wextra ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(skeleton_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The damaged-code target: games whose CODE chunk the fuzzer changes, loaded
# and run for a few frames within a branch budget (tools/code_fuzz).
add_executable(code_fuzz ${FUZZ_DIR}/code_fuzz.cpp ${FUZZ_ROOT}/tools/code_fuzz/code_run.cpp)
target_include_directories(code_fuzz PRIVATE ${FUZZ_ROOT}/tools)
target_link_libraries(code_fuzz PRIVATE engine)
target_compile_options(code_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(code_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The readers of received network bytes: packet cutting, the handshake
# steps and the reliable-UDP check (net_framing_fuzz.cpp).
add_executable(net_framing_fuzz ${FUZZ_DIR}/net_framing_fuzz.cpp)
target_link_libraries(net_framing_fuzz PRIVATE engine)
target_compile_options(net_framing_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(net_framing_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The WebSocket readers: a kind-6 server's client (upgrade request, frames),
# the client's frame reader and response parser, and URLs
# (websocket_fuzz.cpp).
add_executable(websocket_fuzz ${FUZZ_DIR}/websocket_fuzz.cpp)
target_link_libraries(websocket_fuzz PRIVATE engine)
target_compile_options(websocket_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(websocket_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
# The Ogg readers: whole and streamed decoding of compressed sound bytes
# through the memory callbacks, and the audio-group file parser.
add_executable(ogg_fuzz ${FUZZ_DIR}/ogg_fuzz.cpp)
target_link_libraries(ogg_fuzz PRIVATE engine)
target_compile_options(ogg_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(ogg_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
# The rollback peer protocol's intake of received datagrams
# (rollback_udp_fuzz.cpp).
add_executable(rollback_udp_fuzz ${FUZZ_DIR}/rollback_udp_fuzz.cpp)
target_link_libraries(rollback_udp_fuzz PRIVATE engine)
target_compile_options(rollback_udp_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(rollback_udp_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

# The rollback relay protocol's intake (rollback_relay_fuzz.cpp).
add_executable(rollback_relay_fuzz ${FUZZ_DIR}/rollback_relay_fuzz.cpp)
target_link_libraries(rollback_relay_fuzz PRIVATE engine)
target_compile_options(rollback_relay_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(rollback_relay_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)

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
add_executable(http_headers_fuzz ${FUZZ_DIR}/http_headers_fuzz.cpp)
target_link_libraries(http_headers_fuzz PRIVATE engine)
target_compile_options(http_headers_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(http_headers_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
# The debugger's command reader: every command on the fuzzer's payload
# behind a valid request header (debug_packet_fuzz.cpp).
add_executable(debug_packet_fuzz ${FUZZ_DIR}/debug_packet_fuzz.cpp)
target_link_libraries(debug_packet_fuzz PRIVATE engine)
target_compile_options(debug_packet_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(debug_packet_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
# The diagnosis of native library files that do not load (PE, ELF and
# Mach-O headers of any size and damage).
add_executable(ext_diagnose_fuzz ${FUZZ_DIR}/ext_diagnose_fuzz.cpp)
target_link_libraries(ext_diagnose_fuzz PRIVATE engine)
target_compile_options(ext_diagnose_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(ext_diagnose_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
# The debug overlay's readers of outside text: a section's Paste, the
# command line's words and their values.
add_executable(overlay_paste_fuzz ${FUZZ_DIR}/overlay_paste_fuzz.cpp)
target_link_libraries(overlay_paste_fuzz PRIVATE engine)
target_compile_options(overlay_paste_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
target_link_options(overlay_paste_fuzz PRIVATE ${FUZZ_SANITIZERS} -fsanitize=fuzzer)
