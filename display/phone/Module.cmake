# The phone build's module: lardera.js (an ES module exporting createLardera)
# and lardera.wasm. The storyboard goes inside it; images stay files the page
# loads, so the module carries only their names (empty files: the catalogue
# needs no more).
set(LARDERA_BUNDLE ${CMAKE_BINARY_DIR}/bundle)
file(REMOVE_RECURSE ${LARDERA_BUNDLE})
file(GLOB LARDERA_SCENES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/storyboard/*.json)
file(COPY ${LARDERA_SCENES} DESTINATION ${LARDERA_BUNDLE}/resources/storyboard)
file(GLOB LARDERA_IMAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/images/*.svg ${CMAKE_SOURCE_DIR}/resources/images/*.png)
foreach(image ${LARDERA_IMAGES})
  get_filename_component(name ${image} NAME)
  file(WRITE ${LARDERA_BUNDLE}/resources/images/${name} "")
endforeach()

add_executable(lardera app/PhoneMain.cpp display/phone/PhoneModule.cpp display/phone/BrowserDevices.cpp)
target_link_libraries(lardera PRIVATE lardera_classes lardera_display_phone)
lardera_warnings(lardera)
set_target_properties(lardera PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS "${LARDERA_SCENES}")
target_link_options(lardera PRIVATE
  --bind
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createLardera
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1
  -sASSERTIONS=0
  # No strings evaluated as code: the page's Content-Security-Policy allows none.
  -sDYNAMIC_EXECUTION=0
  "SHELL:--embed-file ${LARDERA_BUNDLE}@/lardera")
