#pragma once
// The settings that hold passwords and PINs: the one list of them. The registry layer stores
// these values protected whoever writes them (platform/registry/Secrets.h); this file installs
// the list there as its secret rule when the foundation library is loaded, before any program
// code runs.
//
// - Below HKEY_LOCAL_MACHINE\SOFTWARE\Korrinth\Velumo: Password, SMSLogOutgoingDBPassword,
//   SMSLogIncomingDBPassword, EmailGWPop3Password, EmailGWSmtpPassword; in its
//   SystemHealthMonitor key EmailAlertsSmtpServerPassword; in each Handsets\<n> key PIN,
//   TAPPassword, HTTPGWPassword and HTTPGWProxyPassword. Names compare as the store compares
//   them (case-insensitively); the same names elsewhere are ordinary values.
// - URLs whose user part (user name and password before "@") is a secret, stored with that part
//   protected and shown masked ("***@"): below the product key IncomingSMSScript,
//   NotificationScript and HTTPProxyAddress; in each Handsets\<n> key HTTPGWPrimaryGateway,
//   HTTPGWBackupGateway and HTTPGWProxyAddress.
//
// Thread rules: every function may be called from any thread.

#include <string>
#include <vector>

#include "platform/registry/Registry.h"

// The rule in the registry layer's terms: the key's hive, the folded names of its path below
// the hive and the folded value name.
bool IsSecretSettingFolded(HKEY hive, const std::vector<std::string>& keyFolds,
                           const std::string& nameFold);

// The same for the URLs above.
bool IsUrlSecretSettingFolded(HKEY hive, const std::vector<std::string>& keyFolds,
                              const std::string& nameFold);

// True when the value name of the open key is one of the secrets above.
bool IsSecretSetting(HKEY key, const std::string& name);
