spawn-fcgi -s /srv/tervio/run/fcgiwrap.sock -U www-data -G www-data -M 0660 \
    -u www-data -g www-data -- /usr/sbin/fcgiwrap
