/*
 * Supplies the country list for choosing a dialling code, from one constant table of "code name"
 * strings. DiallingCountryRows hands out the rows as they stand; CountryDisplayText turns a row
 * round so that the name leads, and SortedCountryTexts does this for the whole table and sorts the
 * result. The functions share nothing but the table and keep no state, so they can be called in
 * any order. A code does not identify a row: 1 stands for Canada, Hawaii and USA, and 7 for two
 * countries.
 */
#include "wizard/DiallingCountries.h"

#include <algorithm>

namespace {

// Dialling code, one blank, country name.
constexpr const char* kCountries[] = {
    "1 Canada", "1 Hawaii", "1 USA", "1242 Bahamas", "1246 Barbados", "1264 Anguilla",
    "1268 Antigua and Barbuda", "1284 Virgin Islands (UK)", "1340 Virgin Islands (US)",
    "1345 Cayman Islands", "1441 Bermuda", "1456 West America Islands",
    "1473 Grenada (incl Carriacou)", "1649 Turks and Caicos Islands", "1664 Montserrat",
    "1670 Northern Marianas", "1671 Guam", "1758 St. Lucia", "1767 Dominica",
    "1784 St. Vincent and the Grenadines", "1787 Puerto Rico", "1809 Dominican Republic",
    "1868 Trinidad and Tobago", "1869 St. Kitts and Nevis", "1876 Jamaica", "1684 American Samoa",
    "20 Egypt", "212 Morocco", "213 Algeria", "216 Tunisia", "218 Libya", "220 Gambia",
    "221 Senegal", "222 Mauritania", "223 Mali", "224 Guinea", "225 Ivory Coast (Cote d'Ivoire)",
    "226 Burkina Faso", "227 Niger", "228 Togo", "229 Benin",
    "230 Mauritius (incl Rodriguez Island)", "230 Rodriguez Island", "231 Liberia",
    "232 Sierra Leone", "233 Ghana", "234 Nigeria", "235 Chad", "236 Central African Republic",
    "237 Cameroon", "238 Cape Verde", "239 Satilde;o Tome and Principe", "240 Equatorial Guinea",
    "241 Gabon", "242 Congo", "243 Democratic Republic of the Congo", "243 Zaire", "244 Angola",
    "245 Guinea-Bissau", "246 Diego Garcia", "247 Ascension Island", "248 Seychelles", "249 Sudan",
    "250 Rwanda", "251 Ethiopia", "252 Somalia", "253 Djibouti", "254 Kenya", "255 Tanzania",
    "256 Uganda", "257 Burundi", "258 Mozambique", "260 Zambia", "261 Madagascar", "262 Reunion",
    "263 Zimbabwe", "264 Namibia", "265 Malawi", "266 Lesotho", "267 Botswana", "268 Swaziland",
    "269 Comoros", "269 Mayotte", "27 South Africa", "290 St. Helena", "291 Eritrea", "297 Aruba",
    "298 Faroe Islands", "299 Greenland", "30 Greece", "31 Holland", "31 Netherlands", "32 Belgium",
    "33 France", "34 Balearic Islands", "34 Canary Islands",
    "34 Spain (incl Canary & Balearic Is.)", "350 Gibraltar", "351 Azores", "351 Madeira",
    "351 Portugal(incl Azores & Madeira)", "352 Luxembourg", "353 Ireland, Republic of",
    "354 Iceland", "355 Albania", "356 Malta", "357 Cyprus", "358 Finland", "359 Bulgaria",
    "36 Hungary", "370 Lithuania", "371 Latvia", "372 Estonia", "373 Moldova (Moldavia)",
    "374 Armenia", "375 Belarus (Belorussia)", "376 Andorra", "377 Monaco", "378 San Marino",
    "380 Ukraine", "381 Serbia & Montenegro", "385 Croatia", "386 Slovenia",
    "387 Bosnia-Herzegovina", "389 Macedonia", "39 Italy (incl Vatican City)", "39 Vatican City",
    "40 Romania", "41 Switzerland", "420 Czech Republic", "421 Slovakia", "423 Liechtenstein",
    "43 Austria", "44 United Kingdom", "45 Denmark", "46 Sweden", "47 Norway", "48 Poland",
    "49 Germany", "500 Falkland Islands", "501 Belize", "502 Guatemala", "503 El Salvador",
    "504 Honduras", "505 Nicaragua", "506 Costa Rica", "507 Panama", "508 St. Pierre and Miquelon",
    "509 Haiti", "51 Peru", "52 Mexico", "53 Cuba", "54 Argentina", "55 Brazil", "56 Chile",
    "57 Colombia", "58 Venezuela", "590 Guadeloupe", "591 Bolivia", "592 Guyana", "593 Ecuador",
    "594 French Guiana", "595 Paraguay", "596 Martinique", "597 Suriname", "598 Uruguay",
    "599 Netherlands Antilles", "60 Malaysia", "61 Australia (incl Cocos Island)",
    "61 Christmas Island", "62 Indonesia", "63 Philippines", "64 Chatham Islands",
    "64 New Zealand (incl Chatham Island)", "65 Singapore", "66 Thailand", "670 East Timor",
    "672 Antarctic Australian Territory", "672 Norfolk Island", "673 Brunei", "674 Nauru",
    "675 Papua New Guinea", "676 Tonga", "677 Solomon Islands", "678 Vanuatu", "679 Fiji",
    "680 Palau", "681 Wallis and Futuna", "682 Cook Islands", "683 Niue",
    "685 Samoa (Formerly known - Western Samoa)", "686 Kiribati", "687 New Caledonia", "688 Tuvalu",
    "689 French Polynesia", "690 Tokelau", "691 Micronesia", "692 Marshall Islands", "7 Kazakhstan",
    "7 Russian Federation", "81 Japan", "82 Korea Republic (South)", "84 Vietnam",
    "850 Korea (PDR North)", "852 Hong Kong", "853 Macao", "855 Cambodia", "856 Laos", "86 China",
    "872 Pitcairn Islands", "880 Bangladesh", "886 Taiwan", "90 Turkey", "91 India", "92 Pakistan",
    "93 Afghanistan", "94 Sri Lanka", "95 Burma", "95 Myanmar", "960 Maldives", "961 Lebanon",
    "962 Jordan", "963 Syria", "964 Iraq", "965 Kuwait", "966 Saudi Arabia", "967 Yemen",
    "968 Oman", "970 Palestinian Authority", "971 United Arab Emirates", "972 Israel",
    "973 Bahrain", "974 Qatar", "975 Bhutan", "976 Mongolia", "977 Nepal", "98 Iran",
    "992 Tajikistan", "993 Turkmenistan", "994 Azerbaijan", "995 Georgia",
    "996 Kyrgyzstan (Kirghizia)", "998 Uzbekistan",
};

}  // namespace

// Builds a new vector on each call, so a caller may change its copy. The table is not strictly
// ordered by code (1684 American Samoa comes after 1876 Jamaica), so a search must not rely on the
// order.
std::vector<std::string> DiallingCountryRows() { return {std::begin(kCountries), std::end(kCountries)}; }

// Only splits and joins; it does not check that the first part is a number.
std::string CountryDisplayText(const std::string& row) {
  // The first blank ends the code; later ones belong to the name. In "243 Democratic Republic of
  // the Congo" it is at index 3 and the name starts at 4.
  const size_t blank = row.find(' ');
  // Text without a blank comes back unchanged instead of failing.
  if (blank == std::string::npos) return row;
  // A name may have brackets of its own: "1473 Grenada (incl Carriacou)" becomes "Grenada (incl
  // Carriacou) (1473)". Code that reads the number back must take the last pair or the digits, not
  // the first bracket.
  return row.substr(blank + 1) + " (" + row.substr(0, blank) + ")";
}

// Positions here do not match those of DiallingCountryRows: the table starts with Canada, this
// list with "Afghanistan (93)". Match entries by text, not by index.
std::vector<std::string> SortedCountryTexts() {
  std::vector<std::string> texts;
  for (const char* row : kCountries) texts.push_back(CountryDisplayText(row));
  // Sorted after the conversion, so the name decides the order and not the code. A blank sorts
  // before letters and the hyphen, which puts "Guinea (224)" before "Guinea-Bissau (245)" and
  // "Dominica (1767)" before "Dominican Republic (1809)". The user's locale plays no part.
  std::sort(texts.begin(), texts.end());  // byte order: upper case before lower case
  return texts;
}
