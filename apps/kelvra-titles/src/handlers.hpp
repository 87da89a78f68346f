/*
 * Declares one overload of `on` per message, so the message's type alone selects the handler. Each
 * handler works on the App it is given and returns a Task with what is still to be done, an empty
 * one if nothing follows. Commands that wait for a dialog or a background job are split in two:
 * the first message starts the work and the answer returns as a second message with its own
 * handler, as with Open and OpenPicked. State may have changed in between, so the second handler
 * looks at the App afresh.
 */
#pragma once
// The dispatch arms that live beside their subject rather than in the dispatch itself. The dispatch
// hands every message that has an `on` overload here to it.

#include "app.hpp"

namespace kelvra_5::handlers {

using kelvra_ui::Task;

// Layer commands.
Task on(App& app, const msg::Select& m);
Task on(App& app, const msg::AddText& m);
Task on(App& app, const msg::AddShape& m);
Task on(App& app, const msg::AddTicker& m);
Task on(App& app, const msg::AddClock& m);
Task on(App& app, const msg::AddImage& m);
Task on(App& app, const msg::ChangeImage& m);
// Takes the answer for both AddImage and ChangeImage.
Task on(App& app, const msg::ImagePicked& m);
Task on(App& app, const msg::DeleteLayer& m);
Task on(App& app, const msg::LayerUp& m);
Task on(App& app, const msg::LayerDown& m);
Task on(App& app, const msg::ToggleVisible& m);
Task on(App& app, const msg::AlignLayer& m);
Task on(App& app, const msg::GeometryText& m);
// Comes repeatedly during a drag and once more with `end` set to close it.
Task on(App& app, const msg::MoveLayer& m);
Task on(App& app, const msg::EditLayer& m);

// Field values and colour codes.
Task on(App& app, const msg::FieldValue& m);
Task on(App& app, const msg::StepValue& m);
Task on(App& app, const msg::BrowseFieldImage& m);
Task on(App& app, const msg::FieldImagePicked& m);
Task on(App& app, const msg::ClockCommand& m);
Task on(App& app, const msg::HexColor& m);

// Template files.
Task on(App& app, const msg::Open& m);
Task on(App& app, const msg::OpenPicked& m);
Task on(App& app, const msg::Save& m);
Task on(App& app, const msg::SaveAs& m);
// Also sent without a dialog, by Save and LibrarySave, when the target is already known.
Task on(App& app, const msg::SaveTo& m);

// The library.
Task on(App& app, const msg::LibraryScan& m);
Task on(App& app, const msg::LibraryScanned& m);
// Passes its path on as OpenPicked, so a library file loads and fails just like one chosen in the
// dialog.
Task on(App& app, const msg::LibraryOpen& m);
Task on(App& app, const msg::LibrarySave& m);
Task on(App& app, const msg::LibraryFolder& m);
Task on(App& app, const msg::LibraryFolderPicked& m);

// Exports.
Task on(App& app, const msg::ExportPng& m);
Task on(App& app, const msg::ExportPngTo& m);
Task on(App& app, const msg::ExportSequence& m);
Task on(App& app, const msg::ExportSequenceTo& m);
Task on(App& app, const msg::Exported& m);

// The layer clipboard.
Task on(App& app, const msg::Copy& m);
Task on(App& app, const msg::Paste& m);
Task on(App& app, const msg::PasteText& m);
Task on(App& app, const msg::Duplicate& m);

// The data source.
Task on(App& app, const msg::DataOpenFile& m);
Task on(App& app, const msg::DataFile& m);
Task on(App& app, const msg::DataUrl& m);
Task on(App& app, const msg::DataConnect& m);
Task on(App& app, const msg::DataLoaded& m);
Task on(App& app, const msg::DataRow& m);
Task on(App& app, const msg::DataStep& m);
Task on(App& app, const msg::DataPoll& m);
Task on(App& app, const msg::DataPollSecs& m);
Task on(App& app, const msg::DataAutoNext& m);
Task on(App& app, const msg::DataAutoSecs& m);
Task on(App& app, const msg::DataTick& m);
Task on(App& app, const msg::DataClear& m);

}  // namespace kelvra_5::handlers
