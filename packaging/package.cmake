# What `cmake --install` puts where, and the Debian package CPack builds from
# it (./package). The paths are those of a Debian system.
# The package's version is the project's (top-level CMakeLists.txt).
set(TERVIO_MAINTAINER "Tervio developers <tervio@example.org>" CACHE STRING "Maintainer of the Debian package")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(TV_PKG ${CMAKE_SOURCE_DIR}/packaging)
set(TV_PKG_BUILD ${CMAKE_BINARY_DIR}/packaging)

# The programs are out of /usr/lib/cgi-bin/, which Debian's Apache serves as
# a whole (serve-cgi-bin.conf): only the snippets below map addresses to them.
install(TARGETS tervio tvklik tvbanner tvdrain tvstore RUNTIME DESTINATION /usr/lib/tervio)
install(PROGRAMS ${TV_PKG}/libexec/in-data-dir ${TV_PKG}/libexec/tervio.cgi ${TV_PKG}/libexec/restart-workers
        DESTINATION /usr/libexec/tervio)
install(FILES ${CMAKE_SOURCE_DIR}/www/help.html ${CMAKE_SOURCE_DIR}/www/index.html ${CMAKE_SOURCE_DIR}/www/tervio.css
        DESTINATION /usr/share/tervio/www)
install(FILES ${TV_PKG}/lighttpd/50-tervio.conf DESTINATION /etc/lighttpd/conf-available)
install(FILES ${TV_PKG}/nginx/tervio.conf DESTINATION /etc/nginx/snippets)
install(FILES ${TV_PKG}/apache/tervio.conf DESTINATION /etc/apache2/conf-available)
install(FILES ${TV_PKG}/systemd/tervio-tvbanner.service ${TV_PKG}/systemd/tervio-tvklik.service
        ${TV_PKG}/systemd/tervio-drain.service ${TV_PKG}/systemd/tervio-drain.timer
        DESTINATION /lib/systemd/system)
install(FILES ${TV_PKG}/cron/tervio DESTINATION /etc/cron.d)
install(FILES ${TV_PKG}/debian/copyright DESTINATION /usr/share/doc/tervio)

# Man pages and the changelog, compressed as Debian wants them (gzip -9n: no
# name or time stamp inside, so a rebuild gives the same bytes).
configure_file(${TV_PKG}/debian/changelog.in ${TV_PKG_BUILD}/changelog @ONLY)
set(TV_GZIPPED)
set(TV_MAN_PAGES tervio tvklik tvbanner tvdrain tvstore)
foreach(page ${TV_MAN_PAGES})
  list(APPEND TV_GZIP_SOURCES ${TV_PKG}/man/${page}.8)
endforeach()
list(APPEND TV_GZIP_SOURCES ${TV_PKG_BUILD}/changelog)
foreach(src ${TV_GZIP_SOURCES})
  get_filename_component(name ${src} NAME)
  add_custom_command(OUTPUT ${TV_PKG_BUILD}/${name}.gz
                     COMMAND gzip -9n -c ${src} > ${TV_PKG_BUILD}/${name}.gz
                     DEPENDS ${src} VERBATIM)
  list(APPEND TV_GZIPPED ${TV_PKG_BUILD}/${name}.gz)
endforeach()
add_custom_target(tervio_package_docs ALL DEPENDS ${TV_GZIPPED})
list(TRANSFORM TV_MAN_PAGES APPEND .8.gz OUTPUT_VARIABLE TV_MAN_GZ)
list(TRANSFORM TV_MAN_GZ PREPEND ${TV_PKG_BUILD}/)
install(FILES ${TV_MAN_GZ} DESTINATION /usr/share/man/man8)
install(FILES ${TV_PKG_BUILD}/changelog.gz DESTINATION /usr/share/doc/tervio)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TERVIO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "banner-advertising campaign manager (CGI and FastCGI)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tervio manages banner campaigns for web sites you run yourself: tervio
serves the administration pages, tvbanner puts a banner on a page and tvklik
counts a click and sends the visitor on. Campaigns live in a binary file,
visits in one hit log per campaign; there is no database.
.
The package serves them through lighttpd (lighty-enable-mod tervio),
nginx with fcgiwrap or Apache (a2enconf tervio); the data is kept in
/var/lib/tervio. tvdrain and tvstore serve several web servers sharing one
Redis store.")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lighttpd | nginx | apache2, fcgiwrap")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${TV_PKG}/debian/postinst ${TV_PKG}/debian/prerm ${TV_PKG}/debian/postrm ${TV_PKG}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
