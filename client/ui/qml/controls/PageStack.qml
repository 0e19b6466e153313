import QtQuick

// PageStack: the full pages pushed over the home screen. A new page slides in from the right
// over the previous one, which moves partly to the left; closing the top page plays it
// backwards, the last one included, so the home screen shows from under it. Pages covered by
// another are hidden once no slide runs, and a closed page is destroyed. A page whose
// `pageTransition` is "call" (the call page) instead fades in while growing from 96.5 % of its
// size over 260 ms (ease-out-cubic) and leaves the same way backwards over 360 ms
// (ease-in-cubic), over the page under it, which stays in place.
FocusScope {
    id: stack
    property int duration: 350
    property var items: []
    readonly property int depth: items.length
    readonly property Item currentItem: items.length > 0 ? items[items.length - 1] : null
    readonly property bool busy: slide.running || fade.running

    // What the running slide leaves to do when it ends or is cut short.
    property var pendingEnd: null

    ParallelAnimation {
        id: slide
        NumberAnimation { id: front; property: "x"; duration: stack.duration; easing.type: Easing.OutCubic }
        NumberAnimation { id: back; property: "x"; duration: stack.duration; easing.type: Easing.OutCubic }
        onRunningChanged: if (!running) stack.endSlide()
    }

    ParallelAnimation {
        id: fade
        NumberAnimation { id: fadeOpacity; property: "opacity" }
        NumberAnimation { id: fadeScale; property: "scale" }
        onRunningChanged: if (!running) stack.endSlide()
    }

    function endSlide() {
        const end = pendingEnd
        pendingEnd = null
        front.target = null   // a closed page is destroyed; hold no reference to it
        back.target = null
        fadeOpacity.target = null
        fadeScale.target = null
        if (end)
            end()
    }

    // Moves `moving` (and `under`, when there is one) to their places, sliding unless motion is
    // off, then runs `end`.
    function place(moving, movingFrom, movingTo, under, underFrom, underTo, end) {
        stopMotion()
        pendingEnd = function() {
            moving.x = movingTo
            if (under)
                under.x = underTo
            end()
        }
        if (duration <= 0) {
            endSlide()
            return
        }
        moving.x = movingFrom
        front.target = moving
        front.from = movingFrom
        front.to = movingTo
        back.target = under
        back.from = underFrom
        back.to = underTo
        slide.start()
    }

    // Ends the running slide or fade where it was headed.
    function stopMotion() {
        if (slide.running)
            slide.stop()
        if (fade.running)
            fade.stop()
        endSlide()
    }

    // The pages pushed with the "call" transition.
    property var fadingItems: []
    function fadesIn(item) {
        return item !== null && (item.pageTransition === "call" || fadingItems.indexOf(item) >= 0)
    }
    function forget(item) {
        if (fadingItems.indexOf(item) >= 0)
            fadingItems = fadingItems.filter(other => other !== item)
    }

    // The call page's way in and out: opacity and size on one curve, the page under it still.
    function placeFade(item, opening, end) {
        stopMotion()
        const opacityTo = opening ? 1 : 0
        const scaleTo = opening ? 1 : 0.965
        pendingEnd = function() {
            item.opacity = opacityTo
            item.scale = scaleTo
            end()
        }
        const time = duration <= 0 ? 0 : (opening ? 260 : 360)
        if (time <= 0) {
            endSlide()
            return
        }
        const curve = opening ? Easing.OutCubic : Easing.InCubic
        fadeOpacity.target = item
        fadeOpacity.from = opening ? 0 : item.opacity
        fadeOpacity.to = opacityTo
        fadeOpacity.duration = time
        fadeOpacity.easing.type = curve
        fadeScale.target = item
        fadeScale.from = opening ? 0.965 : item.scale
        fadeScale.to = scaleTo
        fadeScale.duration = time
        fadeScale.easing.type = curve
        if (opening) {
            item.opacity = 0
            item.scale = 0.965
        }
        fade.start()
    }

    function push(item, transition) {
        if (transition === "call")
            fadingItems = fadingItems.concat([item])
        const under = currentItem
        item.parent = stack
        item.y = 0
        item.width = Qt.binding(() => stack.width)
        item.height = Qt.binding(() => stack.height)
        item.visible = true
        items = items.concat([item])
        takeFocus(item)
        if (fadesIn(item)) {
            item.x = 0
            placeFade(item, true, function() {
                if (under && stack.items.indexOf(under) >= 0)
                    under.visible = false
            })
            return
        }
        place(item, stack.width, 0, under, 0, -stack.width * 0.3, function() {
            if (under && stack.items.indexOf(under) >= 0)
                under.visible = false
        })
    }

    // Closes the top page.
    function pop() {
        if (items.length === 0)
            return
        const leaving = currentItem
        items = items.slice(0, items.length - 1)
        const under = currentItem
        if (under) {
            under.visible = true
            takeFocus(under)
        }
        if (fadesIn(leaving)) {
            if (under)
                under.x = 0
            placeFade(leaving, false, function() {
                stack.forget(leaving)
                leaving.destroy()
            })
            return
        }
        place(leaving, leaving.x, stack.width, under, -stack.width * 0.3, 0, function() { leaving.destroy() })
    }

    // Closes `item` wherever it is in the stack; the top one slides out.
    function remove(item) {
        const index = items.indexOf(item)
        if (index < 0)
            return
        if (index === items.length - 1) {
            pop()
            return
        }
        items = items.slice(0, index).concat(items.slice(index + 1))
        forget(item)
        item.visible = false   // gone at once: it takes no focus back before it is destroyed
        item.destroy()
    }

    // The page on top holds the keyboard: its first field, or the page itself.
    function takeFocus(page) {
        if (typeof page.takeFocus === "function")
            page.takeFocus()
        else
            page.forceActiveFocus()
    }

    // Closes every page at once.
    function clear() {
        stopMotion()
        const closing = items
        items = []
        fadingItems = []
        for (const item of closing) {
            item.visible = false   // gone at once: it takes no focus back before it is destroyed
            item.destroy()
        }
    }
}
