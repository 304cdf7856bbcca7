# xbr_add_library(NAME SOURCES...): a shared object of p-code that programs
# load with LOADLIBRARY and call through DLLSYMBOL and DLLCALL (docs/bridge.md).
#
# The sources (.xasm, relative to the calling directory) are assembled in
# front of the system modules (src/sysprocs without the sample's MAIN) into
# the library's image.  The library carries a run-time of its own: a copy of
# the run-time's sources built as position-independent code with hidden
# symbols (xbr_library_runtime), linked in statically, so that the library's
# globals (stack, heap, symbol table) are never the program's.  Only the six
# names of cmake/library_exports.map leave the library.
#
# Included from the top-level CMakeLists.txt after the run-time's targets.

# The system modules a library links behind its own: every bundled file but
# the first, which holds the sample program's MAIN.
set(XBR_LIBRARY_SYSTEM_SOURCES ${XBR_SYSPROC_SOURCES})
list(REMOVE_AT XBR_LIBRARY_SYSTEM_SOURCES 0)
set(XBR_LIBRARY_EXPORTS ${CMAKE_SOURCE_DIR}/cmake/library_exports.map)

# The run-time once more, from the same sources with the same definitions,
# as position-independent code; built only when a library needs it.
add_library(xbr_library_runtime STATIC EXCLUDE_FROM_ALL
  ${XBR_PLATFORM_SOURCES} ${XBR_GROUND_SOURCES} ${XBR_RUNTIME_SOURCES})
set_target_properties(xbr_library_runtime PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(xbr_library_runtime PUBLIC ${CMAKE_SOURCE_DIR}/src)
# The copy keeps no thread-local storage (src/platform/errors.cpp).
target_compile_definitions(xbr_library_runtime PRIVATE XBR_LIBRARY_RUNTIME)
foreach(part xbr_platform xbr_core xbr_runtime)
  target_include_directories(xbr_library_runtime PRIVATE $<TARGET_PROPERTY:${part},INCLUDE_DIRECTORIES>)
  target_compile_definitions(xbr_library_runtime PUBLIC $<TARGET_PROPERTY:${part},COMPILE_DEFINITIONS>)
  target_compile_options(xbr_library_runtime PRIVATE $<TARGET_PROPERTY:${part},COMPILE_OPTIONS>)
  # What the parts link beyond each other (libdl, libpq ...).
  target_link_libraries(xbr_library_runtime PUBLIC
    $<FILTER:$<TARGET_PROPERTY:${part},LINK_LIBRARIES>,EXCLUDE,^xbr_>)
endforeach()

function(xbr_add_library name)
  if(NOT ARGN)
    message(FATAL_ERROR "xbr_add_library(${name}): no sources")
  endif()
  set(sources)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${path})
  endforeach()
  set(image ${CMAKE_CURRENT_BINARY_DIR}/${name}_image.cpp)
  add_custom_command(
    OUTPUT ${image}
    COMMAND xbr-asm-host embed -o ${image} ${sources} ${XBR_LIBRARY_SYSTEM_SOURCES}
    DEPENDS xbr-asm-host ${sources} ${XBR_LIBRARY_SYSTEM_SOURCES}
    COMMENT "Assembling the library ${name}"
    VERBATIM)
  add_library(${name} SHARED ${image}
    ${CMAKE_SOURCE_DIR}/src/app/library_main.cpp
    ${CMAKE_SOURCE_DIR}/src/app/bundled_program.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(${name} PRIVATE xbr_library_runtime)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${XBR_LIBRARY_EXPORTS})
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${XBR_LIBRARY_EXPORTS}"
    "LINKER:--exclude-libs,ALL")
  # Every name the library needs is bound when it is linked (sanitizer
  # builds leave theirs to the program's sanitizer run-time).
  if(NOT XBR_SANITIZE)
    target_link_options(${name} PRIVATE "LINKER:-z,defs")
  endif()
endfunction()
