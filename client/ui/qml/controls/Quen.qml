pragma Singleton
import QtQuick
import Tavelin.Ui

// The design system's entry points that need the application's overlay: notice,
// showQuenDialog and openPage. The OverlayHost at the root registers itself here.
QtObject {
    property Item host: null

    // QuenMotion.allowed: the "animations" preference and the system's setting.
    readonly property bool motionAllowed: Theme.motionAllowed

    function notice(message) {
        if (host)
            host.showNotice(message)
    }
    // actions(dialog) returns a list of {text, value, filled}; done(value) receives the
    // value of the action that closed the dialog, or undefined when it was dismissed.
    function showQuenDialog(title, message, actions, done, icon) {
        if (host)
            host.showDialog(title, message, actions, done, icon)
    }
    // Returns the page opened, or null. `transition` "call" opens a full page the way the
    // call page opens (PageStack).
    function openPage(component, properties, panel, transition) {
        return host ? host.openPage(component, properties || {}, !!panel, transition || "") : null
    }
    function closePage(page) {
        if (host)
            host.closePage(page)
    }
    // Closes every page above the first one.
    function popToRoot() {
        if (host)
            host.popToRoot()
    }
}
