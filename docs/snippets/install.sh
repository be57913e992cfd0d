# in the source tree, after the build (build/bin); as root
install -d /srv/tervio/cgi-bin /srv/tervio/bin
install -m 755 build/bin/tervio build/bin/tvklik build/bin/tvbanner /srv/tervio/cgi-bin/
ln -sfn tvklik /srv/tervio/cgi-bin/tvklik.exe
install -d -o www-data -g www-data /srv/tervio/data /srv/tervio/run
chown www-data:www-data /srv/tervio
