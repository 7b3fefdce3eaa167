# One static library per layer under src/, built from whatever sources the folder holds,
# so a new file needs no edit here.
set(WIRECHECK_LAYERS "" CACHE INTERNAL "")

function(wirecheck_layer name)
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(has_cpp FALSE)
  foreach(s ${srcs})
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  # A layer links only layers declared before it; a name that is none is a mistake, not a skip.
  set(deps "")
  foreach(d ${ARGN})
    if(d MATCHES "^wc_")
      if(NOT TARGET ${d})
        message(FATAL_ERROR "wirecheck_layer(${name}): ${d} is no layer declared before it")
      endif()
      list(APPEND deps ${d})
    else()
      list(APPEND deps ${d})
    endif()
  endforeach()
  if(has_cpp)
    add_library(wc_${name} STATIC ${srcs})
    target_include_directories(wc_${name} PUBLIC ${dir})
    target_link_libraries(wc_${name} PUBLIC ${deps})
    target_compile_definitions(wc_${name} PUBLIC WIRECHECK_VERSION="${PROJECT_VERSION}"
                               WIRECHECK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               WIRECHECK_BUILD_DIR="${CMAKE_BINARY_DIR}")
  else()
    add_library(wc_${name} INTERFACE)
    target_include_directories(wc_${name} INTERFACE ${dir})
    target_link_libraries(wc_${name} INTERFACE ${deps})
  endif()
  set(WIRECHECK_LAYERS ${WIRECHECK_LAYERS} wc_${name} CACHE INTERNAL "")
endfunction()

# A Qt Test executable per tests/<layer>/tst_*.cpp, linked with that layer and everything below it.
# A test that needs peers (socat, the device) says so by its label.
function(wirecheck_tests layer)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB extra CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    add_executable(${n} ${t} ${extra})
    target_link_libraries(${n} PRIVATE wc_${layer} Qt6::Test ${ARGN})
    target_include_directories(${n} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${n} PRIVATE WIRECHECK_BINARY_DIR="${CMAKE_BINARY_DIR}"
        WIRECHECK_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
        WIRECHECK_PEERS="${CMAKE_SOURCE_DIR}/tests/peers")
    add_test(NAME ${layer}/${n} COMMAND ${n})
    set_tests_properties(${layer}/${n} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false"
        TIMEOUT 600)
  endforeach()
endfunction()
