#pragma once

#include <QPlainTextEdit>

#include <string>
#include <string_view>

namespace ui {

// The content box `编辑框显示内容`: a scratch text that wraps at its width.
class ContentBox final : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ContentBox(QWidget* parent = nullptr);

    // All of the text as bytes. While the text is the one last set, these
    // are the bytes it was set with, line breaks and bytes that show as
    // another character included; once the user changed it, every line
    // break is a CR LF pair.
    std::string Text() const;
    // Replaces the whole text; CR LF, and a lone CR or LF, each break a line.
    void SetText(std::string_view text);

private:
    // The bytes the text was last set with.
    std::string m_setBytes;
};

}  // namespace ui
