#!/bin/sh
# The administration as a CGI program (Apache's ScriptAlias, fcgiwrap), run
# in /var/lib/tervio: the data directory typed as ./data/ on the
# configuration form lives there.
cd /var/lib/tervio || exit 1
exec /usr/lib/tervio/tervio
