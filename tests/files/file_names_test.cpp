// Names from senders and pickers made safe to show and save: paths cut off, hidden and
// forbidden characters dropped or replaced, device names of other systems defused, long names
// cut with their extension kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_names.hpp"

using melvok_desktop::files::file_name_safe;

// Runs `file_name_safe` over a table of raw names and compares each result with the exact safe
// name. The cases also pin how the steps combine: the path is cut off before the device name
// check, so "dir/PRN" becomes "_PRN", and a name with nothing left becomes "file". A mismatch does
// not stop the loop, so one run reports every failing case by its `what`.
TEST(FileNameSafe, Cases) {
  // These 196 letters make 200 characters only together with ".pdf".
  const std::string stem200(196, 'a');
  const std::string e_acute = "\xC3\xA9";  // é: two bytes, one character
  // 130 characters take 260 bytes, and the expected 120 take 240. A limit counted in bytes would
  // keep only 60 of them.
  std::string accented;
  for (int i = 0; i < 130; ++i) accented += e_acute;
  std::string accented_cut;
  for (int i = 0; i < 120; ++i) accented_cut += e_acute;
  struct Case {
    std::string what, name, safe;
  };
  // Some literals are split, as in "\x8B" "b", because a hex escape would otherwise swallow a
  // following letter from a to f. A short extension survives the cut, giving 110 letters plus
  // ".pdf", while the 18-character one is lost and the first 120 characters stay.
  const std::vector<Case> cases = {
      {"plain", "report.pdf", "report.pdf"},
      {"path upwards", "../../etc/passwd", "passwd"},
      {"windows path", "C:\\Users\\a\\report.pdf", "report.pdf"},
      {"mixed separators", "a/b\\c/d.txt", "d.txt"},
      {"trailing separator", "folder/", "file"},
      {"forbidden characters", "a:b?.txt", "a_b_.txt"},
      {"all forbidden", "\"*:<>?|", "_______"},
      {"control characters", std::string("a\x01\nb\x7F") + "\xC2\x85" + "c.txt", "abc.txt"},
      {"direction marks", "\xE2\x80\xAEtxt.exe", "txt.exe"},
      {"zero width and joiners", "a\xE2\x80\x8B" "b\xE2\x81\xA0" "c\xEF\xBB\xBF.txt", "abc.txt"},
      {"bytes that are not UTF-8", "a\xFF\xC0" "b.txt", "ab.txt"},
      {"white space at the ends", " \t report.pdf \xE3\x80\x80", "report.pdf"},
      {"leading dots", "...hidden", "hidden"},
      {"trailing dots and blanks", "name. . .", "name"},
      {"only dots", "..", "file"},
      {"dot", ".", "file"},
      {"slash", "/", "file"},
      {"empty", "", "file"},
      {"only hidden characters", "\xE2\x80\x8B\x01", "file"},
      {"reserved with extension", "NUL.txt", "_NUL.txt"},
      {"reserved lower case", "con.txt", "_con.txt"},
      {"reserved alone", "com1", "_com1"},
      {"reserved with superscript", "LPT\xC2\xB9.log", "_LPT\xC2\xB9.log"},
      {"reserved with blank before the dot", "aux .txt", "_aux .txt"},
      {"reserved console", "conout$.x", "_conout$.x"},
      {"reserved after a path", "dir/PRN", "_PRN"},
      {"two digits are no device", "COM10.txt", "COM10.txt"},
      {"longer word is no device", "CONSOLE.txt", "CONSOLE.txt"},
      {"long with extension", stem200 + ".pdf", std::string(110, 'a') + ".pdf"},
      {"long with long extension", stem200 + ".verylongextension", (stem200 + ".verylongextension").substr(0, 120)},
      {"long without dot", std::string(200, 'b'), std::string(120, 'b')},
      {"long cut by characters", accented, accented_cut},
      {"exactly 120", std::string(120, 'c'), std::string(120, 'c')},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_safe(c.name), c.safe) << c.what;
}
