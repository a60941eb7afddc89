/*
 * Converts parameter values to display texts and typed texts back to values by way of one text
 * table per kind of parameter. TableFor maps an id to a TextTable, and Entry makes the text at an
 * index from a string list or by a rule. ValueToText looks up one index; FormatValueText adds a
 * range check and a plain-number fallback and widens the result. TextToValue searches the same
 * tables the other way, numbers by distance and words by spelling. The tables are constant, so no
 * state is kept between calls.
 */
#include "parmbank/value_text.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "parmbank/param_table.h"

namespace parmbank {
namespace {

// Send and master levels in dB, index = value.
// clang-format off
constexpr const char* kLevelTexts[] = {
    "-INF", "-74.00", "-72.00", "-70.00", "-68.00", "-66.00", "-64.00", "-62.00",
    "-60.00", "-58.00", "-56.00", "-54.00", "-52.00", "-50.00", "-49.00", "-48.00",
    "-47.00", "-46.00", "-45.00", "-44.00", "-43.00", "-42.00", "-41.00", "-40.00",
    "-39.00", "-38.00", "-37.00", "-36.00", "-35.00", "-34.00", "-33.00", "-32.00",
    "-31.00", "-30.00", "-29.00", "-28.00", "-27.00", "-26.00", "-25.00", "-24.00",
    "-23.00", "-22.00", "-21.00", "-20.00", "-19.50", "-19.00", "-18.50", "-18.00",
    "-17.50", "-17.00", "-16.50", "-16.00", "-15.50", "-15.00", "-14.50", "-14.00",
    "-13.50", "-13.00", "-12.50", "-12.00", "-11.50", "-11.00", "-10.50", "-10.00",
    "-9.75", "-9.50", "-9.25", "-9.00", "-8.75", "-8.50", "-8.25", "-8.00",
    "-7.75", "-7.50", "-7.25", "-7.00", "-6.75", "-6.50", "-6.25", "-6.00",
    "-5.75", "-5.50", "-5.25", "-5.00", "-4.75", "-4.50", "-4.25", "-4.00",
    "-3.75", "-3.50", "-3.25", "-3.00", "-2.75", "-2.50", "-2.25", "-2.00",
    "-1.75", "-1.50", "-1.25", "-1.00", "-0.75", "-0.50", "-0.25", "0.00",
    "0.25", "0.50", "0.75", "1.00", "1.25", "1.50", "1.75", "2.00",
    "2.25", "2.50", "2.75", "3.00", "3.25", "3.50", "3.75", "4.00",
    "4.25", "4.50", "4.75", "5.00", "5.25", "5.50", "5.75", "6.00",
};
// The index is the parameter value, so one dropped or doubled entry would shift the texts after
// it. The assertions behind the lists catch a wrong count, though not a wrong order.
static_assert(std::size(kLevelTexts) == 128);

// Compressor attack times in ms (the unit's attack table); indexes below the minimum 57 are unused.
constexpr const char* kAttackTexts[] = {
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "0.092", "0.095", "0.097",
    "0.100", "0.103", "0.107", "0.110", "0.113", "0.117", "0.120", "0.124", "0.128", "0.131",
    "0.135", "0.140", "0.144", "0.148", "0.153", "0.157", "0.162", "0.167", "0.172", "0.177",
    "0.183", "0.188", "0.194", "0.200", "0.206", "0.212", "0.219", "0.225", "0.232", "0.239",
    "0.247", "0.254", "0.262", "0.270", "0.278", "0.287", "0.295", "0.304", "0.313", "0.323",
    "0.333", "0.343", "0.353", "0.364", "0.375", "0.387", "0.398", "0.410", "0.423", "0.436",
    "0.449", "0.463", "0.477", "0.491", "0.506", "0.522", "0.537", "0.554", "0.571", "0.588",
    "0.606", "0.624", "0.643", "0.663", "0.683", "0.704", "0.725", "0.747", "0.770", "0.793",
    "0.818", "0.842", "0.868", "0.894", "0.922", "0.950", "0.979", "1.008", "1.039", "1.071",
    "1.103", "1.137", "1.171", "1.207", "1.244", "1.281", "1.320", "1.360", "1.402", "1.444",
    "1.488", "1.534", "1.580", "1.628", "1.678", "1.729", "1.781", "1.836", "1.891", "1.949",
    "2.008", "2.069", "2.132", "2.197", "2.264", "2.333", "2.404", "2.477", "2.552", "2.630",
    "2.710", "2.792", "2.877", "2.965", "3.055", "3.148", "3.243", "3.342", "3.444", "3.548",
    "3.656", "3.767", "3.882", "4.000", "4.122", "4.247", "4.376", "4.509", "4.646", "4.788",
    "4.933", "5.083", "5.238", "5.397", "5.561", "5.730", "5.905", "6.084", "6.269", "6.460",
    "6.656", "6.859", "7.067", "7.282", "7.504", "7.732", "7.967", "8.209", "8.459", "8.716",
    "8.981", "9.254", "9.536", "9.826", "10.12", "10.43", "10.75", "11.08", "11.41", "11.76",
    "12.12", "12.49", "12.87", "13.26", "13.66", "14.08", "14.50", "14.95", "15.40", "15.87",
    "16.35", "16.85", "17.36", "17.89", "18.43", "18.99", "19.57", "20.17", "20.78", "21.41",
    "22.06", "22.73", "23.42", "24.14", "24.87", "25.63", "26.41", "27.21", "28.04", "28.89",
    "29.77", "30.67", "31.61", "32.57", "33.56", "34.58", "35.63", "36.71", "37.83", "38.98",
    "40.17", "41.39", "42.65", "43.94", "45.28", "46.66", "48.07", "49.54", "51.04", "52.60",
    "54.19", "55.84", "57.54", "59.29", "61.09", "62.95", "64.87", "66.84", "68.87", "70.97",
    "73.12", "75.35", "77.64", "80.00",
};
// The blanks keep index and value equal: value 57 shows 0.092 and 283 shows 80.00. ValueToText
// reports a blank as no text, and TextToValue starts at the descriptor's minimum, which keeps its
// search clear of them.
static_assert(std::size(kAttackTexts) == 284);

// Compressor release times in ms (the unit's release table); indexes below the minimum 24 are unused.
constexpr const char* kReleaseTexts[] = {
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "9.3", "9.5", "9.7", "9.8", "10.0", "10.2",
    "10.3", "10.5", "10.7", "10.9", "11.1", "11.2", "11.4", "11.6", "11.8", "12.0",
    "12.2", "12.5", "12.7", "12.9", "13.1", "13.3", "13.6", "13.8", "14.0", "14.3",
    "14.5", "14.8", "15.0", "15.3", "15.5", "15.8", "16.1", "16.3", "16.6", "16.9",
    "17.2", "17.5", "17.8", "18.1", "18.4", "18.7", "19.0", "19.4", "19.7", "20.0",
    "20.4", "20.7", "21.1", "21.4", "21.8", "22.2", "22.6", "22.9", "23.3", "23.7",
    "24.1", "24.5", "25.0", "25.4", "25.8", "26.3", "26.7", "27.2", "27.6", "28.1",
    "28.6", "29.1", "29.6", "30.1", "30.6", "31.1", "31.7", "32.2", "32.7", "33.3",
    "33.9", "34.4", "35.0", "35.6", "36.2", "36.9", "37.5", "38.1", "38.8", "39.4",
    "40.1", "40.8", "41.5", "42.2", "42.9", "43.7", "44.4", "45.2", "45.9", "46.7",
    "47.5", "48.3", "49.2", "50.0", "50.9", "51.7", "52.6", "53.5", "54.4", "55.3",
    "56.3", "57.3", "58.2", "59.2", "60.2", "61.3", "62.3", "63.4", "64.5", "65.6",
    "66.7", "67.8", "69.0", "70.1", "71.3", "72.6", "73.8", "75.1", "76.3", "77.6",
    "79.0", "80.3", "81.7", "83.1", "84.5", "85.9", "87.4", "88.9", "90.4", "92.0",
    "93.5", "95.1", "96.7", "98.4", "100.1", "101.8", "103.5", "105.3", "107.1", "108.9",
    "110.8", "112.7", "114.6", "116.5", "118.5", "120.6", "122.6", "124.7", "126.8", "129.0",
    "131.2", "133.4", "135.7", "138.0", "140.4", "142.8", "145.2", "147.7", "150.2", "152.8",
    "155.4", "158.0", "160.7", "163.5", "166.3", "169.1", "172.0", "174.9", "177.9", "180.9",
    "184.0", "187.2", "190.4", "193.6", "196.9", "200.3", "203.7", "207.2", "210.7", "214.3",
    "218.0", "221.7", "225.5", "229.3", "233.2", "237.2", "241.2", "245.4", "249.5", "253.8",
    "258.1", "262.5", "267.0", "271.6", "276.2", "280.9", "285.7", "290.6", "295.5", "300.6",
    "305.7", "310.9", "316.2", "321.6", "327.1", "332.7", "338.4", "344.1", "350.0", "356.0",
    "362.1", "368.2", "374.5", "380.9", "387.4", "394.0", "400.7", "407.6", "414.5", "421.6",
    "428.8", "436.1", "443.5", "451.1", "458.8", "466.6", "474.6", "482.7", "490.9", "499.3",
    "507.8", "516.5", "525.3", "534.2", "543.4", "552.6", "562.1", "571.6", "581.4", "591.3",
    "601.4", "611.7", "622.1", "632.7", "643.5", "654.5", "665.6", "677.0", "688.5", "700.3",
    "712.2", "724.4", "736.7", "749.3", "762.1", "775.1", "788.3", "801.8", "815.4", "829.3",
    "843.5", "857.9", "872.5", "887.4", "902.5", "917.9", "933.6", "949.5", "965.7", "982.2",
    "999.0",
};
// Typed numbers are compared as numbers, not as spellings, so 10 finds the entry 10.0 at index 28.
static_assert(std::size(kReleaseTexts) == 301);

// Compressor ratios; the last entry is the infinite ratio.
constexpr const char* kRatioTexts[] = {
    "1.00", "1.05", "1.10", "1.15", "1.20", "1.25", "1.30", "1.35", "1.40", "1.45",
    "1.50", "1.55", "1.60", "1.65", "1.70", "1.75", "1.80", "1.85", "1.90", "1.95",
    "2.00", "2.05", "2.10", "2.15", "2.20", "2.25", "2.30", "2.35", "2.40", "2.45",
    "2.50", "2.55", "2.60", "2.65", "2.70", "2.75", "2.80", "2.85", "2.90", "2.95",
    "3.00", "3.05", "3.10", "3.15", "3.20", "3.25", "3.30", "3.35", "3.40", "3.45",
    "3.50", "3.55", "3.60", "3.65", "3.70", "3.75", "3.80", "3.85", "3.90", "3.95",
    "4.00", "4.10", "4.20", "4.30", "4.40", "4.50", "4.60", "4.70", "4.80", "4.90",
    "5.00", "5.20", "5.40", "5.60", "5.80", "6.00", "6.20", "6.40", "6.60", "6.80",
    "7.00", "7.50", "8.00", "8.50", "9.00", "9.50", "10.0", "11.0", "12.0", "13.0",
    "14.0", "15.0", "16.0", "17.0", "18.0", "19.0", "20.0", "22.0", "24.0", "26.0",
    "28.0", "30.0", "32.0", "34.0", "36.0", "38.0", "40.0", "45.0", "50.0", "55.0",
    "60.0", "65.0", "70.0", "80.0", "90.0", "100", "150", "200", "300", "500",
    "INF",
};
static_assert(std::size(kRatioTexts) == 121);

// Filter and EQ frequencies in Hz, the R40 series of preferred numbers from 16 Hz to 20 kHz.
constexpr const char* kFrequencyTexts[] = {
    "16.0", "17.0", "18.0", "19.0", "20.0", "21.2", "22.4", "23.6", "25.0", "26.5",
    "28.0", "30.0", "31.5", "33.5", "35.5", "37.5", "40.0", "42.5", "45.0", "47.5",
    "50.0", "53.0", "56.0", "60.0", "63.0", "67.0", "71.0", "75.0", "80.0", "85.0",
    "90.0", "95.0", "100.0", "106.0", "112.0", "118.0", "125.0", "132.0", "140.0", "150.0",
    "160.0", "170.0", "180.0", "190.0", "200.0", "212.0", "224.0", "236.0", "250.0", "265.0",
    "280.0", "300.0", "315.0", "335.0", "355.0", "375.0", "400.0", "425.0", "450.0", "475.0",
    "500.0", "530.0", "560.0", "600.0", "630.0", "670.0", "710.0", "750.0", "800.0", "850.0",
    "900.0", "950.0", "1.00k", "1.06k", "1.12k", "1.18k", "1.25k", "1.32k", "1.40k", "1.50k",
    "1.60k", "1.70k", "1.80k", "1.90k", "2.00k", "2.12k", "2.24k", "2.36k", "2.50k", "2.65k",
    "2.80k", "3.00k", "3.15k", "3.35k", "3.55k", "3.75k", "4.00k", "4.25k", "4.50k", "4.75k",
    "5.00k", "5.30k", "5.60k", "6.00k", "6.30k", "6.70k", "7.10k", "7.50k", "8.00k", "8.50k",
    "9.00k", "9.50k", "10.0k", "10.6k", "11.2k", "11.8k", "12.5k", "13.2k", "14.0k", "15.0k",
    "16.0k", "17.0k", "18.0k", "19.0k", "20.0k",
};
// Forty steps make one decade: index 0 is 16.0, index 40 is 160.0 and index 80 is 1.60k. From
// index 72 on the texts end in k, which ParseNumber multiplies out, so a typed 1000 finds 1.00k.
static_assert(std::size(kFrequencyTexts) == 125);

// EQ and side-chain qualities, 0.5 x 2^(value / 12).
constexpr const char* kQualityTexts[] = {
    "0.50", "0.53", "0.56", "0.59", "0.63", "0.67", "0.71", "0.75", "0.79", "0.84",
    "0.89", "0.94", "1.00", "1.06", "1.12", "1.19", "1.26", "1.33", "1.41", "1.50",
    "1.59", "1.68", "1.78", "1.89", "2.00", "2.12", "2.24", "2.38", "2.52", "2.67",
    "2.83", "3.00", "3.17", "3.36", "3.56", "3.78", "4.00", "4.24", "4.49", "4.76",
    "5.04", "5.34", "5.66", "5.99", "6.35", "6.73", "7.13", "7.55", "8.00", "8.48",
    "8.98", "9.51", "10.08", "10.68", "11.31", "11.99", "12.70", "13.45", "14.25", "15.10",
    "16.00",
};
// Twelve steps double the quality: index 0 is 0.50, index 12 is 1.00 and index 60 is 16.00.
static_assert(std::size(kQualityTexts) == 61);

// Reverb times in s of the hall type.
constexpr const char* kHallTimeTexts[] = {
    "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0", "1.1", "1.2",
    "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "2.0", "2.1", "2.2",
    "2.3", "2.4", "2.5", "2.6", "2.7", "2.8", "2.9", "3.0", "3.1", "3.2",
    "3.3", "3.4", "3.5", "3.6", "3.7", "3.8", "3.9", "4.0", "4.1", "4.2",
    "4.3", "4.4", "4.5", "4.6", "4.7", "4.8", "4.9", "5.0", "5.5", "6.0",
    "6.5", "7.0", "7.5", "8.0", "8.5", "9.0", "9.5", "10.0", "10.5", "11.0",
    "11.5", "12.0", "12.5", "13.0", "13.5", "14.0", "15.0", "16.0", "17.0", "18.0",
};
// Steps are 0.1 up to 5.0 at index 47, then 0.5 up to 14.0 and 1.0 at the end.
static_assert(std::size(kHallTimeTexts) == 70);

// Reverb times in s of the room type, right-aligned to four characters.
constexpr const char* kRoomTimeTexts[] = {
    " 0.3", " 0.4", " 0.5", " 0.6", " 0.7", " 0.8", " 0.9", " 1.0", " 1.1", " 1.2",
    " 1.3", " 1.4", " 1.5", " 1.6", " 1.7", " 1.8", " 1.9", " 2.0", " 2.1", " 2.2",
    " 2.3", " 2.4", " 2.5", " 2.6", " 2.7", " 2.8", " 2.9", " 3.0", " 3.1", " 3.2",
    " 3.3", " 3.4", " 3.5", " 3.6", " 3.7", " 3.8", " 3.9", " 4.0", " 4.1", " 4.2",
    " 4.3", " 4.4", " 4.5", " 4.6", " 4.7", " 4.8", " 4.9", " 5.0", " 5.1", " 5.2",
    " 5.3", " 5.4", " 5.5", " 5.6", " 5.7", " 5.8", " 5.9", " 6.0", " 6.1", " 6.2",
    " 6.3", " 6.4", " 6.5", " 6.6", " 6.7", " 6.8", " 6.9", " 7.0", " 8.0", "10.0",
};
// The leading blank is part of the displayed text. It does not disturb the way back, because
// ParseNumber skips blanks in front of a number.
static_assert(std::size(kRoomTimeTexts) == 70);

// Reverb times in s of the plate type, as the unit shows them.
constexpr const char* kPlateTimeTexts[] = {
    " 0.3", " 0.4", " 0.5", " 0.6", " 0.7", " 0.8", " 0.9", " 1.0", "1.1", " 1.2",
    " 1.3", " 1.4", " 1.5", " 1.6", " 1.7", " 1.8", " 1.9", " 2.0", " 2.1", "2.2",
    " 2.3", " 2.4", " 2.5", " 2.6", " 2.7", " 2.8", " 2.9", " 3.0", " 3.1", " 3.2",
    "3.3", " 3.4", " 3.5", " 3.6", " 3.7", " 3.8", " 3.9", " 4.0", " 4.1", " 4.2",
    " 4.3", "4.4", " 4.5", " 4.6", " 4.7", " 4.8", " 4.9", " 5.0", " 5.5", " 6.0",
    " 6.5", " 7.0", "7.5", " 8.0", " 8.5", " 9.0", " 9.5", "10.0", "10.5", "11.0",
    "11.5", "12.0", "12.5", "13.0", "14.0", "15.0", "17.0", "20.0", "23.0", "26.0",
};
// A few entries have no leading blank. Code that compares or measures these texts must not count
// on four characters.
static_assert(std::size(kPlateTimeTexts) == 70);

// Reverb initial delays in ms, 0.1 + i x 199.9 / 127 rounded to one decimal.
constexpr const char* kInitialDelayTexts[] = {
    "0.1", "1.7", "3.2", "4.8", "6.4", "8.0", "9.5", "11.1", "12.7", "14.3",
    "15.8", "17.4", "19.0", "20.6", "22.1", "23.7", "25.3", "26.9", "28.4", "30.0",
    "31.6", "33.2", "34.7", "36.3", "37.9", "39.5", "41.0", "42.6", "44.2", "45.7",
    "47.3", "48.9", "50.5", "52.0", "53.6", "55.2", "56.8", "58.3", "59.9", "61.5",
    "63.1", "64.6", "66.2", "67.8", "69.4", "70.9", "72.5", "74.1", "75.7", "77.2",
    "78.8", "80.4", "81.9", "83.5", "85.1", "86.7", "88.2", "89.8", "91.4", "93.0",
    "94.5", "96.1", "97.7", "99.3", "100.8", "102.4", "104.0", "105.6", "107.1", "108.7",
    "110.3", "111.9", "113.4", "115.0", "116.6", "118.2", "119.7", "121.3", "122.9", "124.4",
    "126.0", "127.6", "129.2", "130.7", "132.3", "133.9", "135.5", "137.0", "138.6", "140.2",
    "141.8", "143.3", "144.9", "146.5", "148.1", "149.6", "151.2", "152.8", "154.4", "155.9",
    "157.5", "159.1", "160.6", "162.2", "163.8", "165.4", "166.9", "168.5", "170.1", "171.7",
    "173.2", "174.8", "176.4", "178.0", "179.5", "181.1", "182.7", "184.3", "185.8", "187.4",
    "189.0", "190.6", "192.1", "193.7", "195.3", "196.9", "198.4", "200.0",
};
// Index 64 works out as 0.1 + 64 x 199.9 / 127 = 100.84, shown as 100.8.
static_assert(std::size(kInitialDelayTexts) == 128);

// Reverb wet/dry mix in %; index 0 is below the minimum and unused.
constexpr const char* kMixTexts[] = {
    "", "0.0", "1.0", "1.5", "2.0", "3.0", "4.0", "5.0", "5.5", "6.0",
    "7.0", "8.0", "8.5", "9.0", "10.0", "11.0", "12.0", "12.5", "13.0", "14.0",
    "15.0", "16.0", "16.5", "17.0", "18.0", "19.0", "20.0", "20.5", "21.0", "22.0",
    "23.0", "24.0", "24.5", "25.0", "26.0", "27.0", "28.0", "29.0", "29.5", "30.0",
    "31.0", "31.5", "32.0", "33.0", "34.0", "35.0", "35.5", "36.0", "37.0", "38.0",
    "39.0", "39.5", "40.0", "41.0", "42.0", "43.0", "43.5", "44.0", "45.0", "46.0",
    "47.0", "47.5", "48.0", "49.0", "50.0", "51.0", "51.5", "52.0", "53.0", "54.0",
    "55.0", "55.5", "56.0", "57.0", "58.0", "58.5", "59.0", "60.0", "61.0", "62.0",
    "62.5", "63.0", "64.0", "65.0", "66.0", "66.5", "67.0", "68.0", "69.0", "70.0",
    "70.5", "71.0", "72.0", "73.0", "74.0", "74.5", "75.0", "76.0", "77.0", "78.0",
    "78.5", "79.0", "80.0", "81.0", "81.5", "82.0", "83.0", "84.0", "85.0", "85.5",
    "86.0", "87.0", "88.0", "89.0", "89.5", "90.0", "91.0", "92.0", "93.0", "93.5",
    "94.0", "95.0", "96.0", "97.0", "97.5", "98.0", "99.0", "100.0",
};
static_assert(std::size(kMixTexts) == 128);

// Headphone levels in dB.
constexpr const char* kHeadphoneLevelTexts[] = {
    "MUTE", "-95.0", "-92.0", "-89.0", "-86.0", "-83.0", "-80.0", "-77.0", "-74.0", "-71.0",
    "-68.0", "-66.0", "-64.0", "-62.0", "-60.0", "-58.0", "-56.0", "-54.0", "-52.0", "-50.0",
    "-48.0", "-47.0", "-46.0", "-45.0", "-44.0", "-43.0", "-42.0", "-41.0", "-40.0", "-39.0",
    "-38.0", "-37.0", "-36.0", "-35.0", "-34.0", "-33.0", "-32.0", "-31.5", "-31.0", "-30.5",
    "-30.0", "-29.5", "-29.0", "-28.5", "-28.0", "-27.5", "-27.0", "-26.5", "-26.0", "-25.5",
    "-25.0", "-24.5", "-24.0", "-23.5", "-23.0", "-22.5", "-22.0", "-21.5", "-21.0", "-20.5",
    "-20.0", "-19.5", "-19.0", "-18.5", "-18.0", "-17.5", "-17.0", "-16.5", "-16.0", "-15.5",
    "-15.0", "-14.5", "-14.0", "-13.5", "-13.0", "-12.5", "-12.0", "-11.5", "-11.0", "-10.5",
    "-10.0", "-9.5", "-9.0", "-8.5", "-8.0", "-7.5", "-7.0", "-6.5", "-6.0", "-5.5",
    "-5.0", "-4.5", "-4.0", "-3.5", "-3.0", "-2.5", "-2.0", "-1.5", "-1.0", "-0.5",
    "0.0",
};
// MUTE is not a number, yet a number below the first level finds it: -100 gives index 0, by the
// neighbour rule in TextToValue.
static_assert(std::size(kHeadphoneLevelTexts) == 101);

// TextToValue compares typed words with these same strings, ignoring the case of the letters.
// Changing a spelling therefore changes both what is shown and what is accepted.
constexpr const char* kOffOnTexts[] = {"Off", "On"};
constexpr const char* kPhaseTexts[] = {"Norma", "Reverse"};
constexpr const char* kCompEqPatchTexts[] = {"Off", "Pre", "Post"};
constexpr const char* kKneeTexts[] = {"Soft", "Middle", "Hard"};
// The order has to match kReverbTime, which is indexed by the value of this parameter.
constexpr const char* kReverbTypeTexts[] = {"Hall", "Room", "Plate"};
constexpr const char* kMeterDisplayTexts[] = {"HIDE", "SHOW"};
constexpr const char* kCompEqPatchModeTexts[] = {"ANALOG", "DIGITA"};
constexpr const char* kExtFxModeTexts[] = {"8CH MONO", "4CH STEREO", "6CH MONO+ORB-Z", "3CH STEREO+ORB-Z"};

// Reverb high-pass and low-pass frequencies in Hz.
constexpr const char* kReverbFilterTexts[] = {
    "20", "22", "25", "28", "32", "36", "40", "45", "50", "56", "63", "70", "80", "90", "100",
    "110", "125", "140", "160", "180", "200", "225", "250", "280", "315", "355", "400", "450",
    "500", "560", "630", "700", "800", "900", "1.0k", "1.1k", "1.2k", "1.4k", "1.6k", "1.8k",
    "2.0k", "2.2k", "2.5k", "2.8k", "3.2k", "3.6k", "4.0k", "4.5k", "5.0k", "5.6k", "6.3k",
    "7.0k", "8.0k", "9.0k", "10.0k", "11.0k", "12.0k", "14.0k", "16.0k", "18.0k", "20.0k",
};
// The high-pass and low-pass parameters share this list; the descriptor's minimum and maximum
// decide which part of it TextToValue searches for each.
static_assert(std::size(kReverbFilterTexts) == 61);
// clang-format on

// Output patch points; the meter patches use the first 10 or 8 of them.
constexpr const char* kPatchTexts[] = {
    "Out1-2", "Out3-4", "Out5-6", "Out7-8", "ADAT1-2", "ADAT3-4", "ADAT5-6", "ADAT7-8", "S/PDIF COAX", "S/PDIF OPTI", "OFF",
};

// How a table's entry texts are made: from a list, or by a fixed rule per index.
enum class TextRule {
    List,
    Drive,      // index x 0.05, two decimals
    Threshold,  // -20 + 0.2 x index, two decimals
    Makeup,     // 0.005 x index, three decimals
    Gain,       // (index - 180) x 0.1, one decimal
    Pan,        // "L16" ... "C" ... "R16"
    Tenths,     // index 0 unused, then index / 10 with one decimal
};

// Describes one table without owning it. The list pointer is null for the rules that compute their
// texts, so Entry must look at the rule before it touches the list. An index is good from 0 to
// count - 1.
struct TextTable {
    TextRule rule;
    const char* const* list;
    int count;
};

// Taking the array by reference lets the count come from its size. A smaller count exposes just
// the leading entries; a larger one would let Entry read past the array, as it tests the index
// against count alone.
template <size_t N>
constexpr TextTable List(const char* const (&list)[N], int count = N)
{
    return {TextRule::List, list, count};
}

constexpr TextTable kOffOn = List(kOffOnTexts);
constexpr TextTable kPhase = List(kPhaseTexts);
constexpr TextTable kCompEqPatch = List(kCompEqPatchTexts);
constexpr TextTable kLevel = List(kLevelTexts);
// 16 steps to the left, the centre at index 16, and 16 steps to the right.
constexpr TextTable kPan = {TextRule::Pan, nullptr, 33};
// 201 entries include both ends: 200 x 0.05 gives 10.00.
constexpr TextTable kDrive = {TextRule::Drive, nullptr, 201};
constexpr TextTable kAttack = List(kAttackTexts);
constexpr TextTable kRelease = List(kReleaseTexts);
constexpr TextTable kRatio = List(kRatioTexts);
constexpr TextTable kKnee = List(kKneeTexts);
// Index 0 is -20.00, index 100 is 0.00 and index 200 is 20.00.
constexpr TextTable kThreshold = {TextRule::Threshold, nullptr, 201};
// The last index, 200, gives 1.000.
constexpr TextTable kMakeup = {TextRule::Makeup, nullptr, 201};
constexpr TextTable kFrequency = List(kFrequencyTexts);
// Runs from -18.0 at index 0 through 0.0 at index 180 to 18.0 at index 360.
constexpr TextTable kGain = {TextRule::Gain, nullptr, 361};
constexpr TextTable kQuality = List(kQualityTexts);
constexpr TextTable kReverbType = List(kReverbTypeTexts);
// One index means different times by type: index 69 is 18.0 for Hall, 10.0 for Room and 26.0 for
// Plate.
constexpr TextTable kReverbTime[3] = {List(kHallTimeTexts), List(kRoomTimeTexts), List(kPlateTimeTexts)};
constexpr TextTable kInitialDelay = List(kInitialDelayTexts);
constexpr TextTable kReverbFilter = List(kReverbFilterTexts);
// Index 0 is blank, so the texts run from 0.1 to 1.0.
constexpr TextTable kHighRatio = {TextRule::Tenths, nullptr, 11};
// As above, but up to 1.4.
constexpr TextTable kLowRatio = {TextRule::Tenths, nullptr, 15};
constexpr TextTable kMix = List(kMixTexts);
constexpr TextTable kPatch = List(kPatchTexts);
// Ten entries leave out OFF.
constexpr TextTable kPatchMeter10 = List(kPatchTexts, 10);
// Eight entries leave out both S/PDIF outputs and OFF.
constexpr TextTable kPatchMeter8 = List(kPatchTexts, 8);
constexpr TextTable kHeadphoneLevel = List(kHeadphoneLevelTexts);
constexpr TextTable kMeterDisplay = List(kMeterDisplayTexts);
constexpr TextTable kCompEqPatchMode = List(kCompEqPatchModeTexts);
constexpr TextTable kExtFxMode = List(kExtFxModeTexts);

// Both ends belong to the range.
bool In(uint16_t id, uint16_t first, uint16_t last)
{
    return id >= first && id <= last;
}

// The parameters whose values are signed positions around a centre. ValueToText uses this test to
// shift the value to a table index, and TextToValue to take a typed number as the position itself.
bool IsPan(uint16_t id)
{
    return In(id, ChSendBus1Pan, ChSendBus10Pan) || In(id, DawSendBus1Bal, DawSendBus10Bal) || In(id, MasterBus1Bal, MasterBus10Bal);
}

// The text table of a parameter (for FxRevTime, of the reverb type), or null.
const TextTable* TableFor(uint16_t id, int32_t reverbType)
{
    // The range tests depend on the numeric order of the ids. An id inserted between two ends gets
    // that range's table, so a new parameter of another kind must be placed outside these ranges.
    if (In(id, ChPairOnf, ChHpfOnf) || In(id, ChSendBus1SoloOnf, ChSendBusFOnf) || In(id, DawSendBus1SoloOnf, DawSendBus10Onf) ||
        In(id, DawSendBusF1Onf, DawSendBusF10Onf) || id == FxStereoLinkOnf || id == FxCompBypass || id == FxEqBypass || id == FxRevBypass ||
        In(id, FxRevBus1Onf, FxRevBus10Onf) || In(id, MasterBus1Onf, MasterBus10Onf) || In(id, SysSoloOnf, HaPadOnf) ||
        id == ChFaderLinkOnf) {
        return &kOffOn;
    }
    if (In(id, ChSendBus1Level, ChSendBusFLevel) || In(id, DawSendBus1Level, DawSendBus10Level) ||
        In(id, DawSendBusF1Level, DawSendBusF10Level) || In(id, FxRevBus1Level, FxRevExtFxLevel) ||
        In(id, MasterBus1Level, MasterBus10Level)) {
        return &kLevel;
    }
    if (IsPan(id)) {
        return &kPan;
    }
    switch (id) {
    case ChPhaseOnf:
        return &kPhase;
    case CompEqPatch:
        return &kCompEqPatch;
    case FxCompDrive:
        return &kDrive;
    case FxCompAttack:
    case MorphCompAttack:
        return &kAttack;
    case FxCompRelease:
    case MorphCompRelease:
        return &kRelease;
    case FxCompRatio:
    case MorphCompRatio:
        return &kRatio;
    case FxCompKnee:
    case MorphCompKnee:
        return &kKnee;
    case FxCompThreshOfst:
    case MorphCompThreshOfst:
        return &kThreshold;
    case FxCompMakeupOfst:
    case MorphCompMakeupOfst:
        return &kMakeup;
    case FxCompScFreq:
    case FxEqHsvFreq:
    case FxEqMidFreq:
    case FxEqLsvFreq:
    case MorphCompScFreq:
    case MorphEqHsvFreq:
    case MorphEqMidFreq:
    case MorphEqLsvFreq:
        return &kFrequency;
    case FxCompScGain:
    case FxEqHsvGain:
    case FxEqMidGain:
    case FxEqLsvGain:
    case FxEqPeqGain:
    case MorphCompScGain:
    case MorphEqHsvGain:
    case MorphEqMidGain:
    case MorphEqLsvGain:
    case MorphEqPeqGain:
        return &kGain;
    case FxCompScQual:
    case FxEqMidQual:
    case MorphCompScQual:
    case MorphEqMidQual:
        return &kQuality;
    case FxRevType:
        return &kReverbType;
    case FxRevTime:
        // Any other reverb type gives no table. ValueToText then has no text, FormatValueText
        // shows the plain number and TextToValue reads a plain integer.
        return (reverbType >= 0 && reverbType <= 2) ? &kReverbTime[reverbType] : nullptr;
    case FxRevIniDly:
        return &kInitialDelay;
    case FxRevHpf:
    case FxRevLpf:
        return &kReverbFilter;
    case FxRevHighRatio:
        return &kHighRatio;
    case FxRevLowRatio:
        return &kLowRatio;
    case FxRevBal:
        return &kMix;
    case PatchHeadphone1Output:
    case PatchHeadphone2Output:
    case PatchFxSend:
        return &kPatch;
    case PatchDawMeter:
    case PatchOutputMeter:
        return &kPatchMeter10;
    case PatchEqMeter:
        return &kPatchMeter8;
    case SysHeadphone1Level:
    case SysHeadphone2Level:
        return &kHeadphoneLevel;
    case SysMeterDisplayOnf:
        return &kMeterDisplay;
    case SysCompEqPatchMode:
        return &kCompEqPatchMode;
    case SysExtFxMode:
        return &kExtFxMode;
    default:
        // Callers take null to mean that the parameter is shown and typed as a plain integer.
        return nullptr;
    }
}

// A signed fixed-point number "-12.34" from a count of 1/10^decimals.
std::string Fixed(int32_t units, int decimals)
{
    // Works on whole units so that no binary fraction can round the last digit. The callers pass 1
    // to 3 decimals; ten would overflow the scale.
    int32_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    // The sign is split off because the whole part alone can lose it: -5 with one decimal has the
    // whole part 0 and must still print as -0.5. The value must not be INT32_MIN, whose negation
    // overflows.
    const int32_t magnitude = units < 0 ? -units : units;
    char text[32];
    // The fraction is padded with zeros to the full number of decimals: 5 units with two decimals
    // print as 0.05, not 0.5.
    std::snprintf(text, sizeof text, "%s%d.%0*d", units < 0 ? "-" : "", magnitude / scale, decimals, magnitude % scale);
    return text;
}

// The entry text at an index; false outside the table. Unused entries are empty.
bool Entry(const TextTable& t, int index, std::string& out)
{
    // On failure the output string keeps what it held before, so a caller has to test the result
    // or know that the index is in range.
    if (index < 0 || index >= t.count) {
        return false;
    }
    switch (t.rule) {
    case TextRule::List:
        out = t.list[index];
        break;
    case TextRule::Drive:
        // The units are hundredths here: index 3 gives 15 and the text 0.15.
        out = Fixed(index * 5, 2);
        break;
    case TextRule::Threshold:
        out = Fixed(index * 20 - 2000, 2);
        break;
    case TextRule::Makeup:
        // The units are thousandths here: index 3 gives 15 and the text 0.015.
        out = Fixed(index * 5, 3);
        break;
    case TextRule::Gain:
        out = Fixed(index - 180, 1);
        break;
    case TextRule::Pan: {
        char text[16];
        if (index == 16) {
            std::snprintf(text, sizeof text, "C");
        } else {
            // Counts away from the centre on both sides: index 11 is L5 and index 21 is R5.
            std::snprintf(text, sizeof text, "%c%d", index < 16 ? 'L' : 'R', index < 16 ? 16 - index : index - 16);
        }
        out = text;
        break;
    }
    case TextRule::Tenths:
        out = index == 0 ? "" : Fixed(index, 1);
        break;
    }
    return true;
}

// Handles the letters a to z and leaves other characters as they are, independent of the locale.
// The cast is needed because the arithmetic is done in int.
template <typename C>
C Upper(C c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<C>(c - 'a' + 'A') : c;
}

template <typename C>
bool IsSpace(C c)
{
    return c == ' ' || c == '\t';
}

// A text read as a number: blanks, a sign, digits with an optional fraction, and an
// optional trailing "k" (x 1000). Anything else after the number makes it non-numeric.
template <typename C>
std::optional<double> ParseNumber(std::basic_string_view<C> s)
{
    // A template because table entries are narrow strings and typed text is UTF-16. Both go
    // through the same steps, so equal spellings give bit-equal doubles, which the exact
    // comparison in TextToValue relies on.
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    double value = 0;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + (s[i] - '0');
        ++i;
        ++digits;
    }
    // The digits may stand on either side of the point, so 5. and .5 both count as numbers.
    if (i < s.size() && s[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            value += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
            ++digits;
        }
    }
    // A lone sign or point is no number. This also makes -INF and OFF come out as words rather
    // than as 0.
    if (digits == 0) {
        return std::nullopt;
    }
    // Turns 1.06k into 1060, so entries with and without the k can be compared with each other. A
    // capital K is not taken as a factor.
    if (i < s.size() && s[i] == 'k') {
        value *= 1000;
        ++i;
    }
    // Text must end with the number: trailing blanks, units or words make it non-numeric.
    if (i != s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Gives no value both for an index outside the table and for an entry that is not a number, so the
// neighbour tests in TextToValue need just one check.
std::optional<double> EntryNumber(const TextTable& t, int index)
{
    std::string e;
    if (!Entry(t, index, e)) {
        return std::nullopt;
    }
    return ParseNumber(std::string_view(e));
}

// The leading decimal integer of a text (blanks, sign, digits; the rest ignored), saturated.
int32_t LeadingInteger(std::u16string_view s)
{
    // Serves parameters without a text table. Text that has no digits at the start gives 0 rather
    // than a failure.
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) {
        negative = s[i] == u'-';
        ++i;
    }
    int64_t v = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
        v = v * 10 + (s[i] - u'0');
        // Capping at each digit keeps the 64-bit sum from overflowing on long input. The cap is
        // one above INT32_MAX so that -2147483648 can still be reached.
        if (v > int64_t(INT32_MAX) + 1) {
            v = int64_t(INT32_MAX) + 1;
        }
        ++i;
    }
    v = negative ? -v : v;
    // Without the minus sign the cap is one too large for the result type, so it is lowered here
    // before the cast.
    if (v > INT32_MAX) {
        v = INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

std::u16string UpperCopy(std::u16string_view s)
{
    std::u16string u(s);
    for (char16_t& c : u) {
        c = Upper(c);
    }
    return u;
}

// A non-numeric entry against the uppercased text.
bool EntryMatches(const std::string& entry, const std::u16string& upperText)
{
    // The entry is raised to capitals as well, since entries such as Soft have small letters.
    // WidenText has already turned INF into the infinity sign, so the first comparison accepts the
    // sign when it is typed.
    const std::u16string e = UpperCopy(WidenText(entry));
    if (e == upperText) {
        return true;
    }
    // Accepts the two written forms for the sign. Small letters work too, because the caller has
    // already raised the text to capitals.
    if (e == std::u16string(1, kInfinity)) {
        return upperText == u"INFINITY" || upperText == u"INF";
    }
    if (e == std::u16string(u"-") + kInfinity) {
        return upperText == u"-INFINITY" || upperText == u"-INF";
    }
    return false;
}

}  // namespace

// Gives no text for an unknown parameter, one without a table, an index outside the table or a
// blank entry. It does not compare the value with the descriptor's range; FormatValueText does
// that first.
std::optional<std::string> ValueToText(int32_t value, uint16_t paramId, int32_t reverbType)
{
    const ParmDescriptor* d = Descriptor(paramId);
    const TextTable* t = d ? TableFor(paramId, reverbType) : nullptr;
    if (!t) {
        return std::nullopt;
    }
    // A pan value counts from its minimum: with a minimum of -16, the value -5 has index 11 and
    // shows L5. The subtraction is done in 64 bits so that an extreme value cannot overflow. Other
    // values are the index themselves.
    const int64_t index = IsPan(paramId) ? int64_t(value) - d->minimum : value;
    std::string text;
    if (index < 0 || index > INT32_MAX || !Entry(*t, static_cast<int>(index), text) || text.empty()) {
        return std::nullopt;
    }
    return text;
}

// INF and -INF are replaced just when they are the whole text; inside a longer text the letters
// stay. The version strings from the unit pass through here too.
std::u16string WidenText(std::string_view narrow)
{
    if (narrow == "INF") {
        return std::u16string(1, kInfinity);
    }
    if (narrow == "-INF") {
        return std::u16string(u"-") + kInfinity;
    }
    std::u16string wide;
    wide.reserve(narrow.size());
    for (char c : narrow) {
        // Going through unsigned char keeps bytes from 80 up from being sign-extended: E9 becomes
        // 00E9, not FFE9.
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

// The search has two ways to match. A typed number takes the entry with the nearest number, and a
// typed word has to match a non-numeric entry exactly apart from case. The result is empty for an
// unknown parameter or when nothing matched.
std::optional<int32_t> TextToValue(int32_t reverbType, uint16_t paramId, std::u16string_view text)
{
    const ParmDescriptor* d = Descriptor(paramId);
    if (!d) {
        return std::nullopt;
    }
    const TextTable* t = TableFor(paramId, reverbType);
    if (!t) {
        // The integer is returned as read, without a comparison with the descriptor's range.
        return LeadingInteger(text);
    }
    const std::u16string upper = UpperCopy(text);
    // Reads the text as typed, not the copy in capitals, since there the k suffix would have
    // become K and would no longer count.
    const std::optional<double> number = ParseNumber(text);

    // A typed number is the pan position itself, so -5 means L5 and the table is not needed. Forms
    // such as L5 or C are not numbers and go on to the search below.
    if (IsPan(paramId) && number) {
        double lower = std::floor(*number);
        // Rounds to the nearest integer, with halves going down: 2.5 gives 2 and -2.5 gives -3.
        const double nearest = (*number - lower > 0.5) ? lower + 1 : lower;
        // Limiting while still in floating point means that a huge typed number is in range before
        // the cast to an integer.
        const double clamped = std::fmin(std::fmax(nearest, d->minimum), d->maximum);
        return static_cast<int32_t>(clamped);
    }

    // For a signed range that starts below zero the table index is the value minus the minimum:
    // -16 to 16 is searched as 0 to 32. ValueToText shifts by IsPan instead, so the two directions
    // agree as long as pans are the table parameters with such a range.
    const bool shifted = d->IsSigned() && d->minimum < 0;
    const int first = shifted ? 0 : d->minimum;
    int last = shifted ? d->maximum - d->minimum : d->maximum;
    // The descriptor's range can be longer than the table. Limiting the end here keeps the Entry
    // calls in the loop in range, which is why their results are not tested.
    if (last >= t->count) {
        last = t->count - 1;
    }
    // Starting at infinity lets the first finite distance win.
    double best = INFINITY;
    int found = -1;
    std::string entry;
    for (int i = first; i <= last; ++i) {
        Entry(*t, i, entry);
        const std::optional<double> e = ParseNumber(std::string_view(entry));
        if (e) {
            // A typed word cannot match a numeric entry, so it moves on to the next.
            if (!number) {
                continue;
            }
            // An exact hit ends the search. If two spellings of one number differ in their last
            // bit, the distance test below still finds the entry.
            if (*e == *number) {
                found = i;
                break;
            }
            // The strict comparison leaves a tie with the lower index: for levels, -73.00 lies
            // midway between -74.00 and -72.00 and gives the index of -74.00.
            if (std::fabs(*e - *number) < best) {
                best = std::fabs(*e - *number);
                found = i;
            }
            continue;
        }
        // A word match outranks any numeric candidate found so far.
        if (EntryMatches(entry, upper)) {
            found = i;
            break;
        }
        if (!number) {
            continue;
        }
        // A number is typed and this entry is a word. Unless it is the last, it stands for the
        // numbers below its successor: a level of -80 lies below -74.00, so index 0, -INF, is
        // chosen with distance 6. Entry 1 then has the same distance and does not replace it.
        if (i != last) {
            const std::optional<double> next = EntryNumber(*t, i + 1);
            if (next && *next > *number && std::fabs(*next - *number) < best) {
                best = std::fabs(*next - *number);
                found = i;
            }
        } else {
            // The last entry has no successor, so its predecessor decides. For i equal to first
            // there is none inside the searched range.
            const std::optional<double> prev = i > first ? EntryNumber(*t, i - 1) : std::nullopt;
            // Without a number before it, this word says nothing about the typed number, and an
            // earlier find stands.
            if (!prev) {
                break;
            }
            // Beyond the last number the closing word wins even over the nearest entry: a ratio of
            // 501 gives INF, although 500 is just 1 away.
            if (*prev < *number) {
                found = i;
            }
        }
    }
    if (found < 0) {
        return std::nullopt;
    }
    // Undoes the shift from above: found index 11 with a minimum of -16 is the value -5.
    return shifted ? found + d->minimum : found;
}

// Gives no text just for an unknown parameter or a value outside the descriptor's range. Within
// the range there is a text in any case, since the plain number steps in where the table has none.
std::optional<std::u16string> FormatValueText(uint16_t paramId, int32_t value, int32_t reverbType)
{
    const ParmDescriptor* d = Descriptor(paramId);
    if (!d) {
        return std::nullopt;
    }
    // For an unsigned parameter the limits and the value are compared as 32-bit unsigned numbers,
    // so -1 counts as 4294967295 and is refused unless the maximum is that large.
    const bool inRange = d->IsSigned() ? (value >= d->minimum && value <= d->maximum)
                                       : (uint32_t(value) >= uint32_t(d->minimum) && uint32_t(value) <= uint32_t(d->maximum));
    if (!inRange) {
        return std::nullopt;
    }
    if (std::optional<std::string> text = ValueToText(value, paramId, reverbType)) {
        return WidenText(*text);
    }
    // Reached for parameters without a table, for blank entries and for a reverb time whose type
    // is outside 0 to 2.
    return WidenText(std::to_string(value));
}

}  // namespace parmbank
