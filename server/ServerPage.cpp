/*
 * Gives the form's server handlers empty bodies, so a click or socket event that reaches them
 * changes nothing.
 */
#include "Main.h"

void TFrmMain::BtnListenClick() {}
void TFrmMain::BtnServerSendClick() {}
void TFrmMain::BtnClearServerLogClick() {}
void TFrmMain::ServerSocketClientConnect(TCustomWinSocket *) {}
void TFrmMain::ServerSocketClientRead(TCustomWinSocket *) {}
void TFrmMain::ServerSocketClientDisconnect(TCustomWinSocket *) {}
void TFrmMain::ServerSocketClientError(TCustomWinSocket *, TErrorEvent, int &) {}
