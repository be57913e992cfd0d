// Entry, dispatch, page frame, configuration, login and access control.
#include <gtest/gtest.h>

#include "common/services.h"
#include "tests/harness.h"

using namespace tvtest;

TEST(FirstRun, ShowsConfigurationFormAndCreatesNothing) {
    Instance in(false);
    CgiResult r = in.run(tervioBin(), {});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("<TITLE>Tervio Configuration</TITLE>"));
    EXPECT_TRUE(r.has("Configuration file was not found"));
    EXPECT_FALSE(r.has("Back to the List of Campaigns"));
    EXPECT_FALSE(in.exists(in.dataFile("kampane.dat")));
}

TEST(Login, AdministratorWithDefaultPasswordSeesTheList) {
    Instance in;
    CgiResult r = in.admin({{"heslo", "mirtel"}}, {{"QUERY_STRING", "administrator"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("<TITLE>List of Campaigns</TITLE>"));
    EXPECT_TRUE(r.has("No Campaign Exists"));
    EXPECT_EQ(in.readFile(in.dataFile("pass.adm")), zakodHeslo2("mirtel"));
}
