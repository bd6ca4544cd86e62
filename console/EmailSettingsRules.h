#pragma once
// The checks of the e-mail settings that the console and the setup wizard share.

#include <string>

// At least 3 characters and an '@'.
bool IsValidEmailAddress(const std::string& text);
// The text without any space character.
std::string RemoveBlanks(const std::string& text);
// A TCP port typed by the user: blanks around it, then digits only, 1 to 65535. Empty text and
// anything else (a sign, letters, a larger number) give false; out is then 0.
bool ReadPortText(const std::string& text, int& out);

// The checks of the settings for the SMTP server through which the gateway sends, in their
// order: the first problem's message, empty when there is none. A server name of blanks only
// counts as empty; the addresses are checked as they will be stored, without blanks.
std::string SmtpSettingsProblem(const std::string& server, const std::string& toAddress,
                                const std::string& fromAddress);
// The check of the gateway listener's port typed by the user: empty or 0 asks for a port; any
// other text that is not a port of 1 to 65535 is refused. Empty when the text is a port.
std::string ListeningPortProblem(const std::string& text);
