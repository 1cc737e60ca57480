# lazy_library_stubs(<target> <prefix> <imported library target>)
#
# An object library of stubs (generate.py) standing for the shared library
# of the imported target: a program that links it instead of the library
# opens the library at the first call into it. The target's property
# LAZY_LIBRARY_EXPORTS names the list of C++ runtime symbols the program
# exports for the library (give it to the link with -Wl,--dynamic-list).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(LAZY_LIBRARY_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generate.py)

function(lazy_library_stubs target prefix library)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(source ${dir}/${prefix}_stubs.cpp)
  set(exports ${dir}/${prefix}_exports.list)
  add_custom_command(OUTPUT ${source} ${exports}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND Python3::Interpreter ${LAZY_LIBRARY_GENERATOR} --library $<TARGET_FILE:${library}>
      --prefix ${prefix} --source ${source} --dynamic-list ${exports}
    DEPENDS ${LAZY_LIBRARY_GENERATOR} $<TARGET_FILE:${library}>
    COMMENT "Writing the stubs of ${prefix}'s library"
    VERBATIM)
  add_library(${target} OBJECT ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${target} PROPERTIES LAZY_LIBRARY_EXPORTS ${exports})
endfunction()
