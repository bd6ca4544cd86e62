#pragma once
// The check for another program's mail service holding the gateway listener's port. The
// service the design stopped here (a web server's SMTP virtual server) has no counterpart on
// Linux, so every machine answers as one without it: never running, and stopping does nothing.

class CIISUtils {
 public:
  bool IsSMTPServiceRunning() const { return false; }
  void StopSMTPService() const {}
};
