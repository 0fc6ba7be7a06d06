// The menu page: each button hands the fields it needs to the menu script.
function value(id) {
  return document.getElementById(id).value;
}

function showStatus(text) {
  document.getElementById('status').textContent = text;
}

// The volumes the audio manager holds, in percent.
function showVolumes(sfx, music) {
  document.getElementById('sfxVolume').value = sfx;
  document.getElementById('musicVolume').value = music;
}

window.addEventListener('DOMContentLoaded', function () {
  function call(id, fields) {
    document.getElementById(id).addEventListener('click', function () {
      if (window.Vorn) {
        Vorn.invoke.apply(Vorn, [id].concat(fields.map(value)));
      }
    });
  }
  call('create', ['world', 'name', 'port', 'password']);
  call('load', ['world', 'name', 'port', 'password']);
  call('join', ['address', 'port', 'password', 'name']);
  ['sfxVolume', 'musicVolume'].forEach(function (id) {
    document.getElementById(id).addEventListener('change', function () {
      if (window.Vorn) {
        Vorn.invoke('volume', id, value(id));
      }
    });
  });
});
