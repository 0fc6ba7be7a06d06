// The gameplay pages draw what the gameplay script hands them through show(state).
function slotElement(entry, left, top, onClick) {
  var slot = document.createElement('div');
  slot.className = 'slot' + (entry.selected ? ' selected' : '');
  slot.style.left = left + 'px';
  slot.style.top = top + 'px';
  if (entry.icon) {
    var icon = document.createElement('img');
    icon.src = '/' + entry.icon;
    slot.appendChild(icon);
  }
  if (entry.count > 1 || (entry.icon && entry.count === 0)) {
    var count = document.createElement('div');
    count.className = 'count';
    count.textContent = String(entry.count);
    slot.appendChild(count);
  }
  if (onClick) {
    slot.addEventListener('mousedown', onClick);
  }
  return slot;
}

function invoke() {
  if (window.Vorn) {
    Vorn.invoke.apply(Vorn, Array.prototype.slice.call(arguments));
  }
}

function clear(id) {
  var element = document.getElementById(id);
  while (element.firstChild) {
    element.removeChild(element.firstChild);
  }
  return element;
}
