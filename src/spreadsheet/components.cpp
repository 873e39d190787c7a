/*
 * Connects the application component to a running engine instance on demand, and resolves workbook
 * and worksheet components to the object they are bound to. A bound component keeps a weak pointer
 * to the owning workbook, so get can tell that the workbook was closed after ConnectTo. ConnectTo
 * must come before get, and Disconnect clears the pointer and the tracking together.
 */
#include "spreadsheet/components.h"

#include "spreadsheet/errors.h"

namespace tessaro::sheet {

void TExcelApplication::Connect() {
    // An instance that has quit falls through and is replaced, so a dead instance is never handed
    // out.
    if (app_ && !app_->quit())
        return;
    app_ = Application::running();
    if (!app_)
        app_ = Application::start(*clipboard_);
}

Application& TExcelApplication::get() {
    if (!app_ || app_->quit())
        Connect();
    return *app_;
}

namespace {

Workbook& OwnerOf(Workbook& book) {
    return book;
}
Workbook& OwnerOf(Worksheet& sheet) {
    return sheet.workbook();
}

struct BoundTexts {
    const char* unbound;
    const char* closed;
};
BoundTexts TextsFor(const Workbook*) {
    return {"the workbook component is not bound to a workbook",
            "the workbook bound to the component has been closed"};
}
BoundTexts TextsFor(const Worksheet*) {
    return {"the worksheet component is not bound to a worksheet",
            "the worksheet bound to the component belongs to a closed workbook"};
}

}  // namespace

template <typename T>
void TExcelBound<T>::ConnectTo(T& object) {
    object_ = &object;
    // When the workbook is not held by a shared_ptr, weak_from_this is empty. tracked_ then stays
    // false and get trusts object_ without a closed check.
    alive_ = OwnerOf(object).weak_from_this();
    tracked_ = !alive_.expired();
}

template <typename T>
void TExcelBound<T>::Disconnect() {
    object_ = nullptr;
    alive_.reset();
    tracked_ = false;
}

template <typename T>
T& TExcelBound<T>::get() const {
    const BoundTexts texts = TextsFor(object_);
    if (!object_)
        throw SpreadsheetError(texts.unbound);
    if (tracked_ && alive_.expired())
        throw SpreadsheetError(texts.closed);
    return *object_;
}

template class TExcelBound<Workbook>;
template class TExcelBound<Worksheet>;

}  // namespace tessaro::sheet
