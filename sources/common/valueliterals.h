// Literals of stored character values in INSERT statements: readable where the value allows,
// exact always. A script file is ASCII until its first letter beyond ASCII and UTF-16 with a
// byte-order mark from then on (scriptfile.h), and a server connection takes statements as
// UTF-16, so a quoted literal holds any Unicode character exactly. What stays hex:
//  - control characters (a line break could make a line of the value read "go" and end a
//    script's batch; the rest would be invisible in the file);
//  - "$(": sqlcmd would take it for one of its variables;
//  - bytes a code page does not define, or text that would not turn back into the same bytes
//    (a code page whose letters combine with accents: 1255, 1258);
//  - text of a collation this program does not know.
#pragma once

#include "common/page.h"
#include "platform/cstring.h"
#include "platform/types.h"

// char, varchar or text bytes of a column of `collation`: 'text' for printable ASCII; N'text'
// for other printable text of the collation's code page, which the server turns back into the
// same bytes in the column's collation (the table scripts give every character column its
// COLLATE); else CONVERT(varchar(n),0x...) of the bytes.
CString SqlStoredTextLiteral(ByteView bytes, DWORD collation);

// nchar, nvarchar or ntext UTF-16 bytes: N'text' when every character is printable (surrogate
// pairs included), else CONVERT(nvarchar(n),0x...) as SqlNVarcharLiteral spells it.
CString SqlUnicodeTextLiteral(ByteView utf16, int columnLength, bool forceMax);
