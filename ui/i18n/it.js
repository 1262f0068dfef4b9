// Italian texts of the page.
window.MelvokI18n.add('it', {
  "Link this computer to your phone": "Collega questo computer al tuo telefono",
  "Open Melvok on your phone.": "Apri Melvok sul tuo telefono.",
  "Go to Settings, then Linked devices.": "Vai su Impostazioni, poi su Dispositivi collegati.",
  "Scan the code that appears here and enter the six digits.": "Scansiona il codice che appare qui e inserisci le sei cifre.",
  "Getting a code…": "Richiesta del codice…",
  "Linking is not available yet on this computer.": "Il collegamento non è ancora disponibile su questo computer.",
  "Could not reach the backend.": "Impossibile raggiungere il backend.",
  "A phone is waiting for your chats": "Un telefono è in attesa delle tue chat"
});
