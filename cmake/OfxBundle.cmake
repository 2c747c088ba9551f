# tovx_add_ofx_bundle(<target> <bundle-name> [OUTPUT_ROOT dir])
# Lays a MODULE library out as <root>/<bundle-name>.ofx.bundle/Contents/Linux-x86-64/<bundle-name>.ofx
# and restricts its dynamic symbol table to the two OFX entry points.
set(TOVX_OFX_EXPORT_MAP ${CMAKE_CURRENT_LIST_DIR}/ofx_exports.map)

function(tovx_add_ofx_bundle target bundle_name)
  cmake_parse_arguments(ARG "" "OUTPUT_ROOT" "" ${ARGN})
  if(NOT ARG_OUTPUT_ROOT)
    set(ARG_OUTPUT_ROOT ${CMAKE_BINARY_DIR}/bundles)
  endif()
  set(bundle_dir ${ARG_OUTPUT_ROOT}/${bundle_name}.ofx.bundle)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".ofx"
    OUTPUT_NAME ${bundle_name}
    LIBRARY_OUTPUT_DIRECTORY ${bundle_dir}/Contents/Linux-x86-64)
  # The version script alone hides everything else; --exclude-libs would also hide the entry points,
  # which come from the OFX layer's static archive.
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${TOVX_OFX_EXPORT_MAP}
    -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TOVX_OFX_EXPORT_MAP})
  set_property(TARGET ${target} PROPERTY TOVX_BUNDLE_DIR ${bundle_dir})
endfunction()

# tovx_add_bundle_resources(<target> <bundle-name> <file>...)
# Copies files into <build>/bundles/<bundle-name>.ofx.bundle/Contents/Resources/ as part of every build.
function(tovx_add_bundle_resources target bundle_name)
  set(resource_dir ${CMAKE_BINARY_DIR}/bundles/${bundle_name}.ofx.bundle/Contents/Resources)
  set(outputs "")
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${resource_dir}/${name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${resource_dir}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${resource_dir}/${name}
      DEPENDS ${file}
      COMMENT "Copying ${name} into the ${bundle_name} bundle")
    list(APPEND outputs ${resource_dir}/${name})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
