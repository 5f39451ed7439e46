# One static library per source folder; the folder's *.cpp files are its sources.
#
# A library sees only its own headers and those of the libraries it links: each
# gets an include root of its own under the build folder that holds just its
# folder (a link to src/<dir>), and passes it on to whatever links it. So
# "platform/net" cannot include "server/CommonU.h": the compiler finds no such
# file, and an upward include fails to build.
function(lumora_library name dir)
  cmake_parse_arguments(ARG "QT" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.h)
  add_library(${name} STATIC ${srcs} ${hdrs})

  set(root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${dir} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${dir} ${root}/${dir} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})

  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
endfunction()
