#!/bin/sh
cd /srv/tervio && exec ./cgi-bin/tervio
