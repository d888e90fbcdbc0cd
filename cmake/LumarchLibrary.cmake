# lumarch_library(NAME DEPS...): one library from every .cpp in the current folder and its themed
# subfolders. Static, unless LM_SHARED_LIBS asks for shared ones: the sanitizer test build links some
# three hundred test programs, and with every engine library copied into each (debug information and
# all) that build alone took some 25 GB of disk.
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
  else()
    add_library(${NAME} INTERFACE)
    target_include_directories(${NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${NAME} INTERFACE ${ARGN})
  endif()
endfunction()

# lumarch_tests(FOLDER LIBS...): one GoogleTest executable per *Test.cpp file in FOLDER and its
# subfolders (which mirror the library's), so a test file that does not build yet never holds back
# the others. Its ctest label is FOLDER; a test named in LM_THREAD_TESTS also carries the label
# "threads" and belongs to the target thread_tests (the ThreadSanitizer run builds only those).
function(lumarch_tests FOLDER)
  file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${FOLDER}/*Test.cpp)
  file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${FOLDER}/support/*.cpp)
  foreach(SRC ${TEST_SOURCES})
    get_filename_component(BASE ${SRC} NAME_WE)
    set(T test_${BASE})
    add_executable(${T} ${SRC} ${SUPPORT_SOURCES})
    target_link_libraries(${T} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_include_directories(${T} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    gtest_discover_tests(${T} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${FOLDER} TIMEOUT 300)
    if(BASE IN_LIST LM_THREAD_TESTS)
      # A second label cannot pass through the discovery script, so a file read after the
      # discovered list adds it.
      set(LABEL_FILE ${CMAKE_CURRENT_BINARY_DIR}/${T}_threads.cmake)
      file(WRITE ${LABEL_FILE} "if(${T}_TESTS)\n  set_tests_properties(\${${T}_TESTS} PROPERTIES LABELS \"${FOLDER};threads\")\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${LABEL_FILE})
      add_dependencies(thread_tests ${T})
    endif()
  endforeach()
endfunction()
