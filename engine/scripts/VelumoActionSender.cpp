/*
 * Passes a script's message on to the client object the sender owns. The handset is set before
 * each send, because the send call itself carries none.
 */
#include "engine/scripts/VelumoActionSender.h"

#include "velumo/Registration.h"
#include "velumo/Velumo.h"

VelumoActionSender::VelumoActionSender()
    : m_client(velumo::CreateVelumoObject("Korrinth.Velumo")) {}

VelumoActionSender::~VelumoActionSender() = default;

void VelumoActionSender::SendMessage(int32_t handset, const std::string& to,
                                     const std::string& text) {
  m_client->put_ActiveHandset(handset);
  m_client->SendMessage(to, text, 0);  // the message's id is not used
}
