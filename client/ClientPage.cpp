#include "Main.h"

void TFrmMain::BtnSendClick() {}
void TFrmMain::BtnClientSendClick() {}
void TFrmMain::BtnClearClientLogClick() {}
void TFrmMain::ClientSocketConnect(TCustomWinSocket *) {}
void TFrmMain::ClientSocketRead(TCustomWinSocket *) {}
void TFrmMain::ClientSocketDisconnect(TCustomWinSocket *) {}
void TFrmMain::ClientSocketError(TCustomWinSocket *, TErrorEvent, int &) {}
