// The title bar moves the dialog; OK hands the typed name to the view's script
// callback "ok".
window.addEventListener('DOMContentLoaded', function () {
  document.getElementById('title').addEventListener('mousedown', function () {
    if (window.Vorn) {
      Vorn.startDrag();
    }
  });
  document.getElementById('ok').addEventListener('click', function () {
    if (window.Vorn) {
      Vorn.invoke('ok', document.getElementById('name').value);
    }
  });
});
