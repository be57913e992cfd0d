# Helpers shared by the benchmarks (sourced; ./bench runs only the *.sh).

# kampane.dat with 100 showable campaigns of mixed weights, zones and images.
make_campaigns() {
    perl -e '
        my $now = time;
        for my $i (0 .. 99) {
            my $name = sprintf("camp%02d", $i);
            my $images = join("\n", map { "http://127.0.0.1/img/$name-$_.gif" } 1 .. 1 + $i % 3);
            print pack("l< C a51 l< l< L< C a21 a21 a21 C x3 L< L< l< L< L< a127 a1025 l< l< C a127 a127 a255 a255 a1025 C a1025 a127 x4873",
                $now, 0, $name, $now - 60, $now - 60, 4000000000, 1, "z" . $i % 5, "", "",
                1 + $i % 9, 0, 0, 0, 0, 0, "http://example.com/$name", $images,
                468, 60, 0, "ad $name", "", "", "", "", 0, "", "");
        }' > "$1"
    [ "$(stat -c %s "$1")" -eq $((100 * 9132)) ] || { echo "bad campaign file" >&2; exit 1; }
}

sum_displays() {
    perl -e 'local $/; my $d = <STDIN>; my $s = 0;
             for (my $i = 0; $i + 9132 <= length $d; $i += 9132) { $s += unpack("L<", substr($d, $i + 136, 4)) }
             print $s' < "$1"
}

display_lines() {
    cat "$1"/*.hit 2>/dev/null | awk -F'\t' '$2 == "R"' | wc -l
}

write_conf() {  # write_conf FILE DATA_DIR
    printf '%s\n' "# Configuration file for Tervio [NOT EDIT!!!!]" 1 "$2" "" "" \
        "<b>backup</b>" "http://127.0.0.1/backup.gif" 0 /cgi-bin/tvklik "" "" /help.html "" "http://" > "$1"
}

# An instance directory for one program run as a CGI request: tervio.conf,
# the 100 campaigns, an empty nonssi.log and a GET request's environment.
cgi_instance() {  # cgi_instance DIR QUERY_STRING
    mkdir -p "$1/data"
    write_conf "$1/tervio.conf" ./data/
    make_campaigns "$1/data/kampane.dat"
    : > "$1/data/nonssi.log"
    export REQUEST_METHOD=GET REMOTE_ADDR=127.0.0.1 SCRIPT_NAME=/cgi-bin/x HTTP_REFERER=http://127.0.0.1/
    export QUERY_STRING=$2
}
