#pragma once
// The wizard's pictures, drawn: 130 sending, 131 receiving, 132 both (133 to 135 their selected
// looks), 136 the usage question, 147 to 150 the transports (GSM modem, mobile phone, internet
// gateway, telephone modem; 151 to 154 selected); the e-mail pages' 137, 141 to 146, and 155
// (setup complete), 156 (dialling rules).

class QPainter;
class QRect;

void DrawWizardPicture(QPainter& painter, const QRect& where, int id);
