#include "controls/InternalPlaylistComboBoxCell.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/controls/render_support.h"

using namespace halyard::test;

TEST(InternalPlaylistComboBoxCell, ArrowRect) {
    const struct {
        QRectF frame, arrow;
    } cases[] = {
        {{0, 0, 200, 25}, {176, 2, 21, 21}},
        {{10, 30, 150, 25}, {136, 32, 21, 21}},
        {{0, 0, 20, 10}, {-4, 2, 21, 21}},  // the size stays whatever the frame's
    };
    for (const auto& c : cases) EXPECT_EQ(InternalPlaylistComboBoxCell::arrowRect(c.frame), c.arrow);
}

// Every paint draws the named arrow over the drop-down button, replacing an
// icon set before; the field is editable and dark.
TEST(InternalPlaylistComboBoxCell, DrawsTheNamedArrow) {
    QTemporaryDir dir;
    const QString redPath = dir.filePath("red.svg");
    {
        QFile file(redPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<svg xmlns='http://www.w3.org/2000/svg' width='21' height='21' viewBox='0 0 21 21'>"
                   "<rect width='21' height='21' fill='#ff0000'/></svg>");
    }
    const SvgImage red(redPath);
    ASSERT_FALSE(red.isNull());

    QWidget window;
    auto* selector = new InternalPlaylistComboBoxCell(&window);
    EXPECT_TRUE(selector->isEditable());
    selector->addItems({"Evening", "Morning"});
    selector->setGeometry(0, 0, 180, 25);
    const QRectF arrow = InternalPlaylistComboBoxCell::arrowRect(QRectF(selector->rect()));
    const QColor chevron(214, 219, 225);

    for (qreal ratio : {1.0, 1.5}) {
        SCOPED_TRACE(ratio);
        selector->setDropdownIcon(red);
        EXPECT_TRUE(selector->dropdownIcon() == red);
        const QImage image = renderWidget(window, ratio, Qt::black);
        EXPECT_EQ(selector->dropdownIcon().path(), ":/images/internal_playlist_selector_arrow.svg");
        EXPECT_EQ(countNear(image, QRectF(), Qt::red, 40), 0) << "the icon set before was drawn";
        EXPECT_GT(countNear(image, arrow, chevron, 4), 3);
        // Right of the text, the light colour is the arrow's alone.
        EXPECT_EQ(countNear(image, QRectF(140, 0, 40, 25), chevron, 4), countNear(image, arrow, chevron, 4));
        // A dark field.
        EXPECT_LT(qGray(pixelAt(image, QPointF(100, 3)).rgb()), 50);
        EXPECT_EQ(pixelAt(image, QPointF(100, 3)).alpha(), 255);
    }
}
