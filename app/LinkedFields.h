#pragma once

#include "TextEncoding.h"

class EntryField;
class QWidget;

// Each page's text field and hex field are linked: a change that the user
// makes in one rewrites the other. Only the focused field converts, so the
// field written in return never converts back; window is the one whose
// focus decides. Both pages' change handlers call these. The text field
// reads and writes its bytes in the encoding given (GBK unless the page's
// "编码" says otherwise).

// The text field's bytes as hex text in the hex field.
void ConvertTextToHex(const QWidget &window, const EntryField &textField, EntryField &hexField,
                      TextEncoding encoding = TextEncoding::Gbk);
// The hex field's bytes as text in the text field, up to the first zero
// byte; a box says so when the hex text is not valid.
void ConvertHexToText(const QWidget &window, const EntryField &hexField, EntryField &textField,
                      TextEncoding encoding = TextEncoding::Gbk);
// The hex field's bytes shown in the text field in an encoding, whichever
// field has the focus; nothing when the hex text is not valid.
void ShowHexAsText(const EntryField &hexField, EntryField &textField, TextEncoding encoding);
