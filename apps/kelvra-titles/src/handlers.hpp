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
Task on(App& app, const msg::ImagePicked& m);
Task on(App& app, const msg::DeleteLayer& m);
Task on(App& app, const msg::LayerUp& m);
Task on(App& app, const msg::LayerDown& m);
Task on(App& app, const msg::ToggleVisible& m);
Task on(App& app, const msg::AlignLayer& m);
Task on(App& app, const msg::GeometryText& m);
Task on(App& app, const msg::MoveLayer& m);
Task on(App& app, const msg::EditLayer& m);

// Field values and colour codes.
Task on(App& app, const msg::FieldValue& m);
Task on(App& app, const msg::HexColor& m);

// Template files.
Task on(App& app, const msg::Open& m);
Task on(App& app, const msg::OpenPicked& m);
Task on(App& app, const msg::Save& m);
Task on(App& app, const msg::SaveAs& m);
Task on(App& app, const msg::SaveTo& m);

// The library.
Task on(App& app, const msg::LibraryScan& m);
Task on(App& app, const msg::LibraryScanned& m);
Task on(App& app, const msg::LibraryOpen& m);
Task on(App& app, const msg::LibrarySave& m);
Task on(App& app, const msg::LibraryFolder& m);
Task on(App& app, const msg::LibraryFolderPicked& m);

}  // namespace kelvra_5::handlers
