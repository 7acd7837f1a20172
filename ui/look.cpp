#include "ui/look.h"

#include <QFrame>
#include <QStringList>

namespace ui {

namespace {

// The faces that draw what the Chinese faces lack, tried in this order for
// each character: Hangul and the rarer Han characters (extension A, some of
// B) in their simplified-Chinese forms, emoji in colour, then the rest of
// extension B. An entry may hold any of them, since GB18030 stores all of
// Unicode. They come after the faces asked for, so that those draw every
// character they have; the emoji face comes before HanaMin, which has
// plain outlines of some emoji; a character none of these has is left to
// the system's choice.
QStringList WithFallbacks(QStringList families)
{
    families << QStringLiteral("Noto Serif CJK SC") << QStringLiteral("Noto Sans CJK SC")
             << QStringLiteral("Noto Color Emoji") << QStringLiteral("HanaMinA")
             << QStringLiteral("HanaMinB");
    return families;
}

// The faces asked for, then the nearest ones a Debian desktop has (the
// AR PL faces of fonts-arphic-ukai and fonts-arphic-uming).
const QStringList& KaiFamilies()
{
    static const QStringList families = WithFallbacks({
        QStringLiteral("楷体"),          QStringLiteral("KaiTi"),
        QStringLiteral("AR PL UKai CN"), QStringLiteral("AR PL UKai TW"),
        QStringLiteral("AR PL UKai HK"),
    });
    return families;
}

const QStringList& SongFamilies()
{
    static const QStringList families = WithFallbacks({
        QStringLiteral("SimSun"),         QStringLiteral("宋体"),
        QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
        QStringLiteral("AR PL UMing HK"),
    });
    return families;
}

// A character height in pixels is the font's pixel size.
QFont MakeFont(const QStringList& families, int pixels)
{
    QFont font;
    font.setFamilies(families);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::Serif);
    return font;
}

}  // namespace

QFont EntryListFont()
{
    return MakeFont(KaiFamilies(), 19);
}

QFont ContentBoxFont()
{
    return MakeFont(KaiFamilies(), 20);
}

QFont FolderTabsFont()
{
    return MakeFont(SongFamilies(), 12);
}

QFont RenameBoxFont()
{
    return MakeFont(SongFamilies(), 20);
}

QPalette TextOnWhite(QPalette colours, QColor text)
{
    colours.setColor(QPalette::Text, text);
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    return colours;
}

void ApplyTextBoxLook(QFrame& box)
{
    QPalette colours = TextOnWhite(box.palette(), kTextColour);
    colours.setColor(QPalette::Window, Qt::white);
    box.setPalette(colours);
    box.setFrameShape(QFrame::Box);
    box.setFrameShadow(QFrame::Plain);
    box.setLineWidth(1);
}

}  // namespace ui
