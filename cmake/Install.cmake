# Install rules for what artists get (the plug-in bundle and ofxhost) and the Debian package made of them.
# Nothing else has install rules: tests, benchmarks, their bundles and the build tools stay in the build tree.
include(GNUInstallDirs)

# tovx_install_ofx_bundle(<target>)
# Installs the bundle laid out by tovx_add_ofx_bundle: the binary through its target, and every other file
# the build put into the bundle (presets, pages) as it stands.
function(tovx_install_ofx_bundle target)
  get_target_property(bundle_dir ${target} TOVX_BUNDLE_DIR)
  get_filename_component(bundle_folder ${bundle_dir} NAME)
  # "." (the prefix itself, as the portable tarball has it) must not leave "./" in the path.
  cmake_path(SET destination NORMALIZE "${TOVX_OFX_PLUGIN_DIR}/${bundle_folder}")
  install(TARGETS ${target} LIBRARY DESTINATION ${destination}/Contents/Linux-x86-64)
  install(DIRECTORY ${bundle_dir}/ DESTINATION ${destination} PATTERN Linux-x86-64 EXCLUDE)
endfunction()

tovx_install_ofx_bundle(velmoran_lens_blur_v1_2)
install(TARGETS ofxhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovx-velmoran-lens-blur)
set(CPACK_PACKAGE_VENDOR "Vantrel VFX")
set(CPACK_PACKAGE_CONTACT "Vantrel VFX")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TOVX Velmoran Lens Blur OFX plug-in and the ofxhost command-line host")
set(CPACK_PACKAGE_DESCRIPTION "An OpenFX lens blur with spiral-sampled bokeh, rendered through CUDA on NVIDIA
GPUs and on the CPU otherwise. The bundle goes into ${TOVX_OFX_PLUGIN_DIR}; ofxhost
is a command-line OFX host for batch renders.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies come from the libraries the built binaries load, so they follow any change of link line.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
