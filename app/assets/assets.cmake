# Included from app/CMakeLists.txt after the App target exists.
# Pictures: qrc:/assets/images/<name> in QML (":/assets/images/<name>" for QFile/QImage).
file(GLOB_RECURSE orvanta_asset_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_CURRENT_LIST_DIR}/images/*.svg ${CMAKE_CURRENT_LIST_DIR}/images/*.png)
list(TRANSFORM orvanta_asset_files PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
foreach(asset IN LISTS orvanta_asset_files)
  file(RELATIVE_PATH alias ${CMAKE_CURRENT_LIST_DIR} ${asset})
  set_source_files_properties(${asset} PROPERTIES QT_RESOURCE_ALIAS "assets/${alias}")
endforeach()
qt_add_resources(App orvanta_assets PREFIX / FILES ${orvanta_asset_files})

# The screens' QML types (qmltyperegistrar includes their headers by file name only), the
# QR-code decoder and its worker thread.
target_include_directories(App PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../shell/style ${CMAKE_CURRENT_LIST_DIR}/../pages/home
  ${CMAKE_CURRENT_LIST_DIR}/../pages/log ${CMAKE_CURRENT_LIST_DIR}/../pages/clash_config
  ${CMAKE_CURRENT_LIST_DIR}/../pages/proxy ${CMAKE_CURRENT_LIST_DIR}/../pages/connections)
find_package(ZXing REQUIRED)
target_link_libraries(App PUBLIC ZXing::ZXing Qt6::Concurrent)
