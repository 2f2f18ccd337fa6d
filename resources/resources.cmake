# The module's resources as the host reads them, assembled in LINK_RESOURCES_DIR (set by
# the including file): the files under resources/ copied as they stand (the string file),
# and the tool and mode-bar images drawn into QzVantrelForVectorWorks/Images by
# draw_images.py. Targets that read the folder depend on module_resources.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

file(GLOB_RECURSE LINK_RESOURCE_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_LIST_DIR}
     ${CMAKE_CURRENT_LIST_DIR}/QzVantrelForVectorWorks/*)
set(LINK_RESOURCE_OUTPUTS "")
foreach(file ${LINK_RESOURCE_FILES})
  add_custom_command(OUTPUT ${LINK_RESOURCES_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${file} ${LINK_RESOURCES_DIR}/${file}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${file})
  list(APPEND LINK_RESOURCE_OUTPUTS ${LINK_RESOURCES_DIR}/${file})
endforeach()

# The folder is drawn afresh as a whole, so that no image the drawing no longer makes
# stays behind.
set(LINK_IMAGES_DIR ${LINK_RESOURCES_DIR}/QzVantrelForVectorWorks/Images)
set(LINK_IMAGES_STAMP ${CMAKE_CURRENT_BINARY_DIR}/resource_images.stamp)
add_custom_command(OUTPUT ${LINK_IMAGES_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${LINK_IMAGES_DIR}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/draw_images.py ${LINK_IMAGES_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${LINK_IMAGES_STAMP}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/draw_images.py
  COMMENT "Drawing the module's images")

add_custom_target(module_resources ALL DEPENDS ${LINK_RESOURCE_OUTPUTS} ${LINK_IMAGES_STAMP})
