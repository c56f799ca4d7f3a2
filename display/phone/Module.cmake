# The phone build's module: lardera.js (an ES module exporting createLardera)
# and lardera.wasm. The storyboard goes inside it; images stay files the page
# loads, so the module carries only their names (empty files: the catalogue
# needs no more).
set(LARDERA_BUNDLE ${CMAKE_BINARY_DIR}/bundle)
set(LARDERA_BUNDLE_STAMP ${CMAKE_BINARY_DIR}/bundle.stamp)
file(GLOB LARDERA_SCENES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/storyboard/*.json)
file(GLOB LARDERA_IMAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/images/*.svg ${CMAKE_SOURCE_DIR}/resources/images/*.png)
set(LARDERA_IMAGE_NAMES)
foreach(image ${LARDERA_IMAGES})
  get_filename_component(name ${image} NAME)
  list(APPEND LARDERA_IMAGE_NAMES ${LARDERA_BUNDLE}/resources/images/${name})
endforeach()
add_custom_command(OUTPUT ${LARDERA_BUNDLE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${LARDERA_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LARDERA_BUNDLE}/resources/storyboard ${LARDERA_BUNDLE}/resources/images
  COMMAND ${CMAKE_COMMAND} -E copy ${LARDERA_SCENES} ${LARDERA_BUNDLE}/resources/storyboard/
  COMMAND ${CMAKE_COMMAND} -E touch ${LARDERA_IMAGE_NAMES}
  COMMAND ${CMAKE_COMMAND} -E touch ${LARDERA_BUNDLE_STAMP}
  DEPENDS ${LARDERA_SCENES}
  COMMENT "The module's resources: the scenes, and the images' names"
  VERBATIM)
add_custom_target(lardera_bundle DEPENDS ${LARDERA_BUNDLE_STAMP})

add_executable(lardera app/PhoneMain.cpp display/phone/PhoneModule.cpp display/phone/BrowserDevices.cpp)
target_link_libraries(lardera PRIVATE lardera_classes lardera_display_phone)
lardera_warnings(lardera)
add_dependencies(lardera lardera_bundle)
set_target_properties(lardera PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${LARDERA_BUNDLE_STAMP})
target_link_options(lardera PRIVATE
  --bind
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createLardera
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1
  -sASSERTIONS=0
  # No strings evaluated as code: the page's Content-Security-Policy allows none.
  -sDYNAMIC_EXECUTION=0
  "SHELL:--embed-file ${LARDERA_BUNDLE}@/lardera")
