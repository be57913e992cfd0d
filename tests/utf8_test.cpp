// UTF-8 sites: tvbanner's answers with charset=utf-8, through the built
// program, and the conversion itself.
#include <gtest/gtest.h>

#include <string>

#include "common/charset.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

const std::string TEXT = "Navštivte ACME (žluťoučký kůň)";
const char* NO_CACHE = "Expires: 31 Dec 97\nCache-Control: no-cache, must-revalidate\nPragma: no-cache\n";

CgiResult show(const Instance& in, const std::string& query) {
    return in.run(tvbannerBin(), {{"QUERY_STRING", query}});
}

}  // namespace

TEST(Utf8, Conversion) {
    EXPECT_EQ(cp1250ToUtf8(cp1250(TEXT)), TEXT);
    EXPECT_EQ(cp1250ToUtf8(""), "");
    EXPECT_EQ(cp1250ToUtf8("plain <b>ASCII</b>\n"), "plain <b>ASCII</b>\n");
    EXPECT_EQ(cp1250ToUtf8("\x80 \x8A\x9A \xA9"), "€ Šš ©");
    // Bytes without a character in windows-1250 (0x81, 0x98), then on as before.
    EXPECT_EQ(cp1250ToUtf8("a\x81" "b\x98\xE8"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "č");

    EXPECT_EQ(cp1250UrlToUtf8("http://img.example/a.gif?x=1&y=2"), "http://img.example/a.gif?x=1&y=2");
    EXPECT_EQ(cp1250UrlToUtf8(cp1250("http://img.example/kůň 1.gif")), "http://img.example/k%C5%AF%C5%88%201.gif");
    EXPECT_EQ(cp1250UrlToUtf8("http://a/\r\nSet-Cookie: x"), "http://a/%0D%0ASet-Cookie:%20x");
}

// The fragment of a record whose texts are windows-1250 bytes: with
// charset=utf-8 the same fragment in UTF-8 and a header that says so;
// without it, the bytes and the header as ever.
TEST(Utf8, FragmentIsConvertedWhenAsked) {
    Instance in;
    in.writeConf({{5, cp1250("<i>Reklama – konec</i>")}});
    Kampan a = makeKampan("a");
    setField(a.SSIPredT, cp1250("<p>" + TEXT + "</p>").c_str());
    setField(a.SSIText, cp1250(TEXT).c_str());
    setField(a.SSIAlt, cp1250("kůň").c_str());
    in.writeRecords({a});
    const std::string utf8Body =
        "<!-- Beginning Advertising Tervio 1.00 -->\n<p>" + TEXT + "</p>\n"
        "<a href=\"/cgi-bin/tvklik?qc=a&qspage=p\" target=\"_top\">\n"
        "<img src=\"http://img.example.com/a.gif\" border=1 alt=\"kůň\" ><br><small>" + TEXT + "</small>\n"
        "</a>\n<i>Reklama – konec</i>\n<!-- End Advertising Tervio 1.00 -->\n";

    for (const char* asked : {"utf-8", "UTF-8", "utf8"}) {
        CgiResult r = show(in, std::string("page=p&charset=") + asked);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has(std::string("\nContent-type: text/html; charset=utf-8\n") + NO_CACHE + "\n")) << r.out;
        EXPECT_EQ(r.body(), utf8Body) << asked;
    }
    for (const char* asked : {"", "windows-1250", "latin2"}) {
        CgiResult r = show(in, std::string("page=p&charset=") + asked);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has(std::string("\nContent-type: text/html\n") + NO_CACHE + "\n")) << r.out;
        EXPECT_EQ(r.body(), cp1250(utf8Body)) << asked;
    }
    // The server writes the headers: the fragment alone, converted.
    in.writeConf({{5, cp1250("<i>Reklama – konec</i>")}, {8, "1"}});
    CgiResult r = show(in, "page=p&charset=utf-8");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, utf8Body);
    EXPECT_EQ(in.records()[0].CelkemZobr, 7u);
}

// Raw mode and the backup banner are converted too; the image address of
// the image mode and its backup are percent-encoded UTF-8.
TEST(Utf8, RawBackupAndImageAddresses) {
    Instance in;
    in.writeConf({{6, cp1250("<b>Záložní</b>")}, {7, cp1250("http://img.example/záloha.gif")}});
    Kampan raw = makeKampan("raw");
    raw.SSIRawModeAno = 1;
    setField(raw.SSIRawMode, cp1250("<a href=\"/cgi-bin/tvklik?qc=raw\">Žádný obrázek</a>").c_str());
    setField(raw.UrlBanners, cp1250("http://img.example/kůň 1.gif").c_str());
    in.writeRecords({raw});

    CgiResult fragment = show(in, "page=p&charset=utf-8");
    ASSERT_EQ(fragment.status, 0) << fragment.err;
    EXPECT_EQ(fragment.body(), "<!-- Beginning Advertising Tervio 1.00 -->\n"
                               "<a href=\"/cgi-bin/tvklik?qc=raw\">Žádný obrázek</a>\n"
                               "<!-- End Advertising Tervio 1.00 -->\n");
    CgiResult image = show(in, "mode=img&page=p&charset=utf-8");
    ASSERT_EQ(image.status, 0) << image.err;
    EXPECT_TRUE(image.out.ends_with("\nLocation: http://img.example/k%C5%AF%C5%88%201.gif\n\n")) << image.out;

    Kampan off = raw;
    off.vaha = 0;
    in.writeRecords({off});
    CgiResult backup = show(in, "page=p&charset=utf-8");
    ASSERT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(backup.body(), "<b>Záložní</b>\n");
    CgiResult backupImage = show(in, "mode=img&page=p&charset=utf-8");
    ASSERT_EQ(backupImage.status, 0) << backupImage.err;
    EXPECT_EQ(backupImage.out, std::string("Status: 302 Found\n") + NO_CACHE +
                                   "Location: http://img.example/z%C3%A1loha.gif\n\n");
}
