// Campaign state, banner choice and banner output.
#pragma once

#include <cstdint>
#include <string>

#include "common/kampan.h"

constexpr const char* PRODUCT = "Tervio 1.00";
constexpr int32_t COOKIE_LIFETIME = 31536000;

// Campaign state (tvStavKampane): its code (at least 5 bytes): "A5", "S5", "W", "S0", "$R", "$C", "$D",
// "DR", "DC", "DD", "D!" or "" (see the rules in banner.cpp).
void tvStavKampane2(char* code, const Kampan& k);
void tvStavKampane(char* code, int32_t start, uint8_t druh, uint32_t ukoncit,
                   uint32_t CelkemZobr, uint32_t CelkemKlik, uint8_t vaha,
                   uint8_t stav_vypnout, uint32_t MaxDen, uint32_t DnesZobr);
// Campaign state at a given time (tvStavKampaneAt): the same with an
// explicit clock, for tests and for callers that read it once.
void tvStavKampaneAt(char* code, int64_t now, int32_t start, uint8_t druh,
                     uint32_t ukoncit, uint32_t CelkemZobr, uint32_t CelkemKlik,
                     uint8_t vaha, uint8_t stav_vypnout, uint32_t MaxDen,
                     uint32_t DnesZobr);

// Banner count (tvPocetBaneru): counts the entries of a banner list and copies entry `which` (1-based; 0 =
// random) into out (at least 1025 bytes). Returns the count.
uint8_t tvPocetBaneru(const char* list, char* out, uint8_t which);

// Which day (JakyDen): the day number tvRound(t / 86400.0).
int JakyDen(int32_t t);

// The HTML fragment of one banner (windows-1250, as the record holds it):
// its link leads to tvklik with the campaign and the page identifier.
// tvbanner writes its own answer around it, with its own redirect mode.
std::string bannerFragment(const char* imageUrl, const Kampan& k, const char* pageId);
// Writes that fragment to cgiOut (the admin's banner preview).
void printBanner(const char* imageUrl, const Kampan& k, const char* pageId);

// Cookie date (cookieDatum): "Thursday, 01-Jan-1970 00:00:00 GMT"
std::string cookieDatum(int64_t t);
