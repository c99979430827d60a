# Run by cpack for each package it makes. The QML modules the app imports are found at run time,
# so dpkg-shlibdeps cannot see them: their packages are derived from the imports here, when the
# package is made, so a new import reaches the package's dependencies without anyone listing it.
if(CPACK_GENERATOR STREQUAL "DEB")
  execute_process(
    COMMAND "${CPACK_ORVANTA_PYTHON}" "${CPACK_ORVANTA_QML_SCRIPT}" "${CPACK_ORVANTA_QML_DIR}"
            Orvanta ${CPACK_ORVANTA_QML_SOURCES}
    OUTPUT_VARIABLE orvanta_qml_packages
    RESULT_VARIABLE orvanta_qml_result)
  if(NOT orvanta_qml_result EQUAL 0)
    message(FATAL_ERROR "cannot derive the QML modules' packages (see above)")
  endif()
  string(STRIP "${orvanta_qml_packages}" orvanta_qml_packages)
  string(REPLACE "\n" ", " orvanta_qml_packages "${orvanta_qml_packages}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_ORVANTA_BASE_DEPENDS}, ${orvanta_qml_packages}")
endif()
