/*
 * Connects the document's places worker to the user-interface thread, and runs "new place here" in
 * three steps: refuse, edit, add.
 */
#include "shell/PlaceActions.h"

#include "model/VelmDoc.h"
#include "overlays/places/DocumentPlaces.h"
#include "overlays/places/UserPlaces.h"
#include "platform/UserPrompt.h"
#include "shell/VelmPlaceDlg.h"

#include <QCoreApplication>

namespace velm {

void connectPlacesWorker(CVelmDoc &doc, UserPrompt &prompt)
{
    DocumentPlaces &places = doc.places();
    const std::weak_ptr<void> alive = places.lifetime();
    CVelmDoc *target = &doc;
    // The merge is queued to qApp's event loop instead of running where the worker calls. The weak
    // lifetime token makes a result that arrives after the document's places are gone do nothing.
    places.worker().setTarget([alive, target](PlaceRequestPtr request) {
        QMetaObject::invokeMethod(
            qApp,
            [alive, target, request] {
                if (alive.lock())
                    target->PlacesArrived(*request);
            },
            Qt::QueuedConnection);
    });
    places.worker().setPrompt(&prompt);
}

bool editPlaceInDialog(Place &place, QWidget *parent)
{
    CVelmPlaceDlg dialog(place, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool newPlaceHere(CVelmDoc &doc, const PicturePoint &picture, const GeoPoint &geo, UserPrompt &prompt,
                  const PlaceEditor &editor)
{
    // The refusal comes before a place is made, so a map that cannot take places never opens the
    // editor.
    if (const std::string refusal = placeAddRefusal(doc); !refusal.empty()) {
        prompt.warn(refusal);
        return false;
    }
    const PlacePtr place = newUserPlace(picture, geo);
    // A cancelled edit adds nothing and shows no message.
    if (!editor(*place))
        return false;
    std::string error;
    if (!addUserPlace(doc, place, error)) {
        prompt.warn(error);
        return false;
    }
    return true;
}

} // namespace velm
