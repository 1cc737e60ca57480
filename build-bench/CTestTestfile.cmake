# CMake generated Testfile for 
# Source directory: /work/wt-ws
# Build directory: /work/wt-ws/build-bench
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("src")
subdirs("app")
subdirs("tools/gamekit")
subdirs("tools/builtin_images")
subdirs("tools/builtin_font")
subdirs("tools/code_fuzz")
subdirs("tests")
subdirs("bench")
