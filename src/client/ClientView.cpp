// The viewer's picture view: received pictures, zoom filter, copy, full screen.
#include "client/LumoClientMainUnit.h"

#include "client/PictureDecoder.h"
#include "widgets/HandlerGuard.h"
#include "widgets/NamedControls.h"
#include "widgets/TImageEnView.h"

#include <QMenu>

using lumora::TResampleFilter;

void TForm1::BuildView()
{
    ImageEnView1 = lumora::Make<lumora::TImageEnView>(this, "ImageEnView1");
    ImageEnView1->SetBackground(Qt::black);
    ImageEnView1->SetAutoShrink(true);   // each picture fitted to the view
    ImageEnView1->SetAutoStretch(true);
    ImageEnView1->SetMouseSelect(true);
    ImageEnView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ImageEnView1, &QWidget::customContextMenuRequested, this,
            lumora::Guarded([this](const QPoint& pos) { PopupMenu1->popup(ImageEnView1->mapToGlobal(pos)); }));
    connect(ImageEnView1, &lumora::TImageEnView::DoubleClicked, this, lumora::Guarded([this] { ImageEnView1DblClick(); }));
    connect(ImageEnView1, &lumora::TImageEnView::ImageChanged, this,
            [this] { PopupMenuCopy->setEnabled(!ImageEnView1->Image().isNull()); });
    setCentralWidget(ImageEnView1);
}

void TForm1::ApplyZoomFilter(int index)
{
    static constexpr TResampleFilter filters[3] = {TResampleFilter::rfNone, TResampleFilter::rfFastLinear,
                                                   TResampleFilter::rfBicubic};
    ImageEnView1->SetZoomFilter(filters[index]);
}

int TForm1::ZoomFilter() const
{
    switch (ImageEnView1->ZoomFilter()) {
    case TResampleFilter::rfNone: return 0;
    case TResampleFilter::rfFastLinear: return 1;
    default: return 2;
    }
}

// A picture that cannot be decoded leaves the previous one on show; the loop
// goes on with the next reply.
void TForm1::ShowPicture(const std::uint8_t* data, std::size_t size)
{
    QImage picture = PictureDecoder.Decode(data, size);
    if (!picture.isNull())
        PictureDecoder.Recycle(ImageEnView1->ReplaceImage(std::move(picture)));
}

void TForm1::PopupMenuCopyClick()
{
    ImageEnView1->CopyToClipboard();
}
