# as root: the workers run as www-data, their sockets belong to www-data (mode 0660)
spawn-fcgi -s /srv/tervio/run/tvbanner.sock -U www-data -G www-data -M 0660 \
    -u www-data -g www-data -d /srv/tervio -F 2 -- /srv/tervio/cgi-bin/tvbanner
spawn-fcgi -s /srv/tervio/run/tvklik.sock -U www-data -G www-data -M 0660 \
    -u www-data -g www-data -d /srv/tervio -F 2 -- /srv/tervio/cgi-bin/tvklik
