#pragma once
// The countries offered for the dialling rule: each row a dialling code, one blank and a name
// (no name holds a digit, so the digits of a display text are its code).

#include <string>
#include <vector>

// The rows in table order ("44 United Kingdom").
std::vector<std::string> DiallingCountryRows();
// "44 United Kingdom" shown as "United Kingdom (44)".
std::string CountryDisplayText(const std::string& row);
// Every row's display text, in ascending byte order.
std::vector<std::string> SortedCountryTexts();
