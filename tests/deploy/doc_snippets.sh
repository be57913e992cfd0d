#!/usr/bin/env bash
# The configuration the docs show is the configuration the deployment tests
# serve with: every fenced block after a "<!-- snippet: NAME -->" line in
# README.md and docs/*.md must be docs/snippets/NAME byte for byte, every
# snippet must be quoted somewhere, and no web-server configuration block
# (apache, nginx, lighttpd) may stand in the docs without its snippet.
# Usage: doc_snippets.sh SOURCE_ROOT
set -euo pipefail
root=$(cd "$1" && pwd)
cd "$root"
perl -e '
    use strict; use warnings;
    my ($failures, %quoted) = (0);
    sub slurp { local $/; open my $f, "<", $_[0] or return undef; my $s = <$f>; return $s }
    for my $doc ("README.md", glob "docs/*.md") {
        my @lines = split /(?<=\n)/, slurp($doc);
        my $pending;
        for (my $i = 0; $i < @lines; $i++) {
            if ($lines[$i] =~ /^<!-- snippet: (\S+) -->$/) { $pending = [$1, $i + 1]; next }
            next unless $lines[$i] =~ /^```(\w*)/;
            my $lang = $1;
            my $start = $i + 1;
            my $body = "";
            for ($i++; $i < @lines && $lines[$i] !~ /^```\s*$/; $i++) { $body .= $lines[$i] }
            if ($pending) {
                my ($name, $at) = @$pending;
                $quoted{$name} = 1;
                my $want = slurp("docs/snippets/$name");
                if (!defined $want) { print "FAIL: $doc:$at names docs/snippets/$name, which does not exist\n"; $failures++ }
                elsif ($want ne $body) { print "FAIL: $doc:$start differs from docs/snippets/$name\n"; $failures++ }
            } elsif ($lang =~ /^(apache|nginx|lighttpd)$/) {
                print "FAIL: $doc:$start: a $lang block without its snippet (<!-- snippet: NAME --> above it)\n";
                $failures++;
            }
            undef $pending;
        }
    }
    for my $file (glob "docs/snippets/*") {
        (my $name = $file) =~ s{.*/}{};
        next if $quoted{$name};
        print "FAIL: docs/snippets/$name is quoted by no doc\n";
        $failures++;
    }
    if ($failures) { print "doc snippets: $failures failures\n"; exit 1 }
    print "doc snippets: every block is its snippet\n";
'
