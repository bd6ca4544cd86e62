// VelumoEmail: the e-mail gateway. Serves SMSEmail (ISMSEmail) on the bus as the service
// "Velumo Email Gateway" or as a local server; see CServiceHostModule.
#include "emailgw/service/EmailHost.h"

int main(int argc, char** argv) { return emailgw::RunVelumoEmail(argc, argv, {}, {}); }
