# What `cmake --install` puts where, and the Debian package CPack builds from
# it (./package). The paths are those of a Debian system.
set(TERVIO_VERSION "1.0.0" CACHE STRING "Version of the Debian package")
set(TERVIO_MAINTAINER "Tervio developers <tervio@example.org>" CACHE STRING "Maintainer of the Debian package")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(TV_PKG ${CMAKE_SOURCE_DIR}/packaging)
set(TV_PKG_BUILD ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS tervio tvklik tvbanner RUNTIME DESTINATION /usr/lib/cgi-bin/tervio)
install(PROGRAMS ${TV_PKG}/libexec/in-data-dir ${TV_PKG}/libexec/tervio.cgi DESTINATION /usr/libexec/tervio)
install(FILES ${CMAKE_SOURCE_DIR}/www/help.html ${CMAKE_SOURCE_DIR}/www/index.html ${CMAKE_SOURCE_DIR}/www/tervio.css
        DESTINATION /usr/share/tervio/www)
install(FILES ${TV_PKG}/lighttpd/50-tervio.conf DESTINATION /etc/lighttpd/conf-available)
install(FILES ${TV_PKG}/nginx/tervio.conf DESTINATION /etc/nginx/snippets)
install(FILES ${TV_PKG}/systemd/tervio-tvbanner.service ${TV_PKG}/systemd/tervio-tvklik.service
        DESTINATION /lib/systemd/system)
install(FILES ${TV_PKG}/debian/copyright DESTINATION /usr/share/doc/tervio)

# Man pages and the changelog, compressed as Debian wants them (gzip -9n: no
# name or time stamp inside, so a rebuild gives the same bytes).
configure_file(${TV_PKG}/debian/changelog.in ${TV_PKG_BUILD}/changelog @ONLY)
set(TV_GZIPPED)
foreach(page tervio tvklik tvbanner)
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
install(FILES ${TV_PKG_BUILD}/tervio.8.gz ${TV_PKG_BUILD}/tvklik.8.gz ${TV_PKG_BUILD}/tvbanner.8.gz
        DESTINATION /usr/share/man/man8)
install(FILES ${TV_PKG_BUILD}/changelog.gz DESTINATION /usr/share/doc/tervio)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tervio)
set(CPACK_PACKAGE_VERSION ${TERVIO_VERSION})
set(CPACK_PACKAGE_CONTACT ${TERVIO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "banner-advertising campaign manager (CGI and FastCGI)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tervio manages banner campaigns for web sites you run yourself: tervio
serves the administration pages, tvbanner puts a banner on a page and tvklik
counts a click and sends the visitor on. Campaigns live in a binary file,
visits in one hit log per campaign; there is no database.
.
The package serves them through lighttpd (lighty-enable-mod tervio) or
nginx with fcgiwrap; the data is kept in /var/lib/tervio.")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lighttpd | nginx, fcgiwrap")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${TV_PKG}/debian/postinst ${TV_PKG}/debian/prerm ${TV_PKG}/debian/postrm ${TV_PKG}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
