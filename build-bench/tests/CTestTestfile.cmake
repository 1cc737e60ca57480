# CMake generated Testfile for 
# Source directory: /work/wt-ws/tests
# Build directory: /work/wt-ws/build-bench/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-ws/build-bench/tests/core_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/pal_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/value_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/vm_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/engine_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/world_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/builtins_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/ds_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/gfx_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/sprite_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/layer_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/input_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/io_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/al_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/audio_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/particle_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/physics_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/skeleton_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/net_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/gamekit_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/vm_alloc_tests_include.cmake")
include("/work/wt-ws/build-bench/tests/memory_tests_include.cmake")
add_test([=[layout_order]=] "/root/.pyenv/shims/python3" "/work/wt-ws/tests/layout/check_layout.py" "/work/wt-ws")
set_tests_properties([=[layout_order]=] PROPERTIES  LABELS "layout" _BACKTRACE_TRIPLES "/work/wt-ws/tests/CMakeLists.txt;154;add_test;/work/wt-ws/tests/CMakeLists.txt;0;")
add_test([=[layout_checker]=] "/root/.pyenv/shims/python3" "/work/wt-ws/tests/layout/check_layout.py" "--self-test")
set_tests_properties([=[layout_checker]=] PROPERTIES  LABELS "layout" _BACKTRACE_TRIPLES "/work/wt-ws/tests/CMakeLists.txt;156;add_test;/work/wt-ws/tests/CMakeLists.txt;0;")
