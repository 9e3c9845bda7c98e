// Names as the tools print them: a path, a link's text or a user's argument
// put into a message is shown so that none of its bytes can act on a
// terminal (move the cursor, erase a line, fake a line of output), in the
// form the GNU tools use for such names in their messages. Any thread; no
// state.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `name` as a message shows it. A name whose bytes are all harmless comes
// back as it is, without quotes. A harmful byte is one of 0x00-0x1F and
// 0x7F, a byte that is not part of a valid UTF-8 sequence (an overlong
// form, a surrogate, past U+10FFFF, cut short), or one of the two bytes of
// a C1 control (U+0080-U+009F, which some terminals obey as ESC [ and the
// like). A name holding any is shown single-quoted, shell style, each run
// of harmful bytes as $'...' with \t, \n and \r for those three and
// three-digit octal (\033) for the others, and a single quote as '\'':
// `a` ESC `[2K` CR `b` shows as 'a'$'\033''[2K'$'\r''b'. Pasted into a
// shell, the shown form is the name again.
//
// Apply it once, where the name goes into the text: the shown form of a
// shown form quotes the quotes.
std::string shown_name(std::string_view name);

// `text` with each harmful byte (as above) written as \xNN and the rest as
// it is: for a text quoted inside an error (an address, a request line)
// rather than a name standing alone, where the shell's quoting would read
// oddly. "ho" TAB "st" gives ho\x09st.
std::string escaped_text(std::string_view text);

}  // namespace common
