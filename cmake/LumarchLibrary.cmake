# lumarch_library(NAME DEPS...): one library from every .cpp in the current folder and its themed
# subfolders. Static, unless LM_SHARED_LIBS asks for shared ones: the sanitizer test build links some
# three hundred test programs, and with every engine library copied into each (debug information and
# all) that build alone took some 25 GB of disk. In the checking builds (LM_LIBRARY_PCH) each
# library takes the standard headers precompiled (cmake/LibraryPrecompiled.h). With LM_UNITY_BUILD
# (the default) a library's files are compiled eight to a unit: the headers and the inline code they
# share are compiled once per eight files, which took the release build's library objects from
# about 1,300 CPU-seconds to a third of that. Names private to a file must therefore be unique within
# its library (helpers used by several files live in a header).
function(lumarch_library NAME)
  file(GLOB_RECURSE SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(SOURCES)
    if(LM_SHARED_LIBS)
      add_library(${NAME} SHARED ${SOURCES})
    else()
      add_library(${NAME} STATIC ${SOURCES})
    endif()
    target_include_directories(${NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${NAME} PUBLIC ${ARGN})
    set_target_properties(${NAME} PROPERTIES UNITY_BUILD ${LM_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
    if(LM_LIBRARY_PCH)
      target_precompile_headers(${NAME} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/LibraryPrecompiled.h)
    endif()
  else()
    add_library(${NAME} INTERFACE)
    target_include_directories(${NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${NAME} INTERFACE ${ARGN})
  endif()
endfunction()

# lumarch_tests(FOLDER LIBS...): one GoogleTest executable per *Test.cpp file in FOLDER and its
# subfolders (which mirror the library's), so a test file that does not build yet never holds back
# the others. Each executable is one ctest test, named after its file (LM_FrameStepTest), that runs
# all its cases in one process: a process per case cost more than the cases themselves under the
# sanitizers (2,335 starts), and listing the cases at build time ran every program once more. Run
# one case with the program's own filter (bin/test_LM_FrameStepTest --gtest_filter='*Pause*').
# Its ctest label is FOLDER; a test named in LM_THREAD_TESTS also carries the label "threads" and
# belongs to the target thread_tests (the ThreadSanitizer run builds only those). Every test program
# takes its GoogleTest and standard headers precompiled, from one header built once, or, in a folder
# with its own (lumarch_test_pch), with the headers of the library it tests as well.
function(lumarch_tests FOLDER)
  file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${FOLDER}/*Test.cpp)
  foreach(SRC ${TEST_SOURCES})
    get_filename_component(BASE ${SRC} NAME_WE)
    set(T test_${BASE})
    add_executable(${T} ${SRC})
    target_link_libraries(${T} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${T} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(${T} PRIVATE ${LM_CHECK_OPTIONS})
    string(REPLACE "/" "_" PCH lm_test_pch_${FOLDER})
    if(TARGET ${PCH})
      target_precompile_headers(${T} REUSE_FROM ${PCH})
    elseif(TARGET lm_test_pch)
      target_precompile_headers(${T} REUSE_FROM lm_test_pch)
    endif()
    add_test(NAME ${BASE} COMMAND ${T})
    set(LABELS ${FOLDER})
    if(BASE IN_LIST LM_THREAD_TESTS)
      list(APPEND LABELS threads)
      add_dependencies(thread_tests ${T})
    endif()
    set_tests_properties(${BASE} PROPERTIES LABELS "${LABELS}" TIMEOUT 1200)
  endforeach()
endfunction()
