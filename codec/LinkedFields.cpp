/*
 * Four change handlers with empty bodies: a change does nothing here.
 */
#include "Main.h"

void TFrmMain::EdtASCIIChange() {}
void TFrmMain::EdtHEXChange() {}
void TFrmMain::EdtASCII_ClientChange() {}
void TFrmMain::EdtHex_ClientChange() {}
