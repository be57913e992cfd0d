#!/bin/sh
# The administration for fcgiwrap (which runs a program in the program's own
# directory): run in /var/lib/tervio.
cd /var/lib/tervio || exit 1
exec /usr/lib/cgi-bin/tervio/tervio
