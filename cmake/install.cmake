# What `cmake --install` puts under the prefix: the deliverables (libraries
# in lib/, the sql program in bin/) and, in share/tarnwick/, an odbcinst.ini
# template that `odbcinst -i -d -f` registers the engine's driver from and a
# sample data source, both naming the libraries where they were installed.
include(GNUInstallDirs)

set(tw_installed_libraries twsupp twdb32v20 twpelago_rdi twpelago_dt)
install(TARGETS ${tw_installed_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS sql RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The drivers find the support library beside them once installed, and in
# the build tree one folder over (each sits one folder below the top of the
# build, as support/ does); so the installed copy needs no rewriting.
set_target_properties(twdb32v20 twpelago_rdi twpelago_dt PROPERTIES
                      BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN:$ORIGIN/../support")

# The templates are written at install time, so that they name the prefix
# the installation was given (--prefix or DESTDIR included).
install(CODE "
  set(TW_INSTALL_LIBRARIES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
  set(shared \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/tarnwick\")
  foreach(template odbcinst.ini odbc.ini)
    message(STATUS \"Installing: \${shared}/\${template}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/\${template}.in\" \"\${shared}/\${template}\" @ONLY)
  endforeach()
")
