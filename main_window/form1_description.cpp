/*
 * Holds the window's layout as one constant table: caption, size, default font, picture and an
 * entry for each control. TForm1 passes the table to its base class and then asks for the controls
 * by the names given here, so renaming an entry means changing the constructor too. Entries also
 * refer to each other by name, through parent and focusControl. What the controls do is not set
 * here; the handlers are bound in TForm1's constructor.
 */
#include "form1_description.h"

namespace {

// These fonts are for the entries that differ from the form's own font, which is given with the
// caption and size below. This one is shared by Label1, Label2 and Label4.
constexpr TFontDesc kCaptionFont{"MS Sans Serif", -13, true};
constexpr TFontDesc kCheckFont{"MS Sans Serif", -11, true};
constexpr TFontDesc kViewFont{"Courier", -11, false, true};
// Used twice, as the second status panel's text and as the first content of Edit_write, so a
// change here shows in both places.
constexpr const char* kSampleText = "Test";

}  // namespace

// Built at the first call and kept until the program ends, so the reference stays valid and every
// call returns the same table. Designated initialisers must follow the order in which the fields
// are declared, or the table does not compile. Label1 names Edit_adresa before that entry comes,
// so focusControl can be resolved only once the controls exist. The aligned areas meet exactly:
// Memo1 starts at 208 and is 176 high, which gives 384, where StatusBar1 starts; its 19 more make
// the form's height of 403. GroupBox_host spans 358 + 216 = 574, the full width.
const TFormDesc& Form1Description()
{
    using K = TControlKind;
    // One control per entry, its fields in the order the form lists them.
    // clang-format off
    static const TFormDesc description{
        "SOCKET Connection",
        {574, 403},
        {"MS Sans Serif", -11, false},
        ":/testsocket/testsocket.png",
        {
            {.name = "CS", .kind = K::ClientSocket},
            {.name = "Label1", .kind = K::Label, .bounds = {8, 18, 68, 16}, .text = "IP adresa", .font = kCaptionFont,
             .focusControl = "Edit_adresa"},
            {.name = "Label2", .kind = K::Label, .bounds = {8, 50, 29, 16}, .text = "Port", .font = kCaptionFont,
             .focusControl = "Edit_port"},
            {.name = "Label4", .kind = K::Label, .bounds = {8, 176, 113, 16}, .text = "Received DATA",
             .font = kCaptionFont, .focusControl = "Memo1"},
            {.name = "Edit_adresa", .kind = K::Edit, .bounds = {88, 16, 121, 21}, .text = "127.0.0.1", .tabOrder = 0},
            {.name = "Edit_port", .kind = K::Edit, .bounds = {88, 48, 121, 21}, .text = "20200", .tabOrder = 1},
            {.name = "Button_connect", .kind = K::Button, .bounds = {272, 14, 75, 25}, .text = "&Connect",
             .tabOrder = 2},
            {.name = "Button_disconnect", .kind = K::Button, .bounds = {272, 46, 75, 25}, .text = "&Disconnect",
             .tabOrder = 3, .enabled = false},
            {.name = "StatusBar1", .kind = K::StatusBar, .bounds = {0, 384, 574, 19}, .align = alBottom,
             .panels = {{350, ""}, {50, kSampleText}}},
            {.name = "Button_write", .kind = K::Button, .bounds = {272, 78, 75, 25}, .text = "&Write", .tabOrder = 5,
             .enabled = false, .hint = "Odoslanie textu z EditBoxu pomocou SOCKETu"},
            {.name = "Memo1", .kind = K::Memo, .bounds = {0, 208, 574, 176}, .text = "Prijate udaje", .tabOrder = 6,
             .align = alBottom, .font = kViewFont},
            {.name = "Edit_write", .kind = K::Edit, .bounds = {88, 80, 121, 21}, .text = kSampleText, .tabOrder = 7,
             .hint = "Text odosielany pomocou SOCKETu"},
            {.name = "Button_clear", .kind = K::Button, .bounds = {272, 174, 75, 25}, .text = "&Clear",
             .tabOrder = 8},
            {.name = "Edit_host", .kind = K::Edit, .bounds = {88, 112, 121, 21}, .text = "local host", .tabOrder = 9,
             .enabled = false},
            {.name = "GroupBox_host", .kind = K::GroupBox, .bounds = {358, 0, 216, 208}, .text = " Remote Host ",
             .tabOrder = 10, .align = alRight},
            {.name = "L_rhost", .kind = K::Label, .parent = "GroupBox_host", .bounds = {56, 32, 6, 13}, .text = "?"},
            {.name = "L_rport", .kind = K::Label, .parent = "GroupBox_host", .bounds = {56, 60, 6, 13}, .text = "?"},
            {.name = "L_radress", .kind = K::Label, .parent = "GroupBox_host", .bounds = {56, 88, 6, 13}, .text = "?"},
            {.name = "Label5", .kind = K::Label, .parent = "GroupBox_host", .bounds = {16, 32, 25, 13}, .text = "Host:"},
            {.name = "Label6", .kind = K::Label, .parent = "GroupBox_host", .bounds = {16, 60, 22, 13}, .text = "Port:"},
            // Spelt as the window has always shown it: its texts are its contract.
            {.name = "Label7", .kind = K::Label, .parent = "GroupBox_host", .bounds = {16, 88, 35, 13},
             .text = "Adress:"},
            {.name = "CheckBox_esc", .kind = K::CheckBox, .bounds = {8, 82, 49, 17}, .text = "ESC", .tabOrder = 11,
             .hint = "Na zaciatku textu sa odosle znak ESC", .font = kCheckFont},
            {.name = "Edit_File", .kind = K::Edit, .bounds = {8, 144, 257, 21}, .text = "blocek.txt", .tabOrder = 12,
             .enabled = false},
            {.name = "Btn_sendFile", .kind = K::Button, .bounds = {272, 142, 75, 25}, .text = "&Send File",
             .tabOrder = 13},
            {.name = "Button1", .kind = K::Button, .bounds = {192, 174, 75, 25}, .text = "Nalistuj", .tabOrder = 14},
            {.name = "OpenDialog1", .kind = K::OpenDialog},
        },
    };
    // clang-format on
    return description;
}
